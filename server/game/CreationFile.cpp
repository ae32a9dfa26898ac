#include "server/game/CreationFile.h"

#include "server/game/TriValidator.h"

#include <fstream>
#include <iterator>

namespace kalmora::server
{

CreationFile::Read CreationFile::read (const std::string& path, std::size_t maxBytes, unsigned maxTriangles)
{
    Read result;
    std::ifstream in (path, std::ios::binary);
    if (! in)
    {
        result.problem = "cannot read the file";
        return result;
    }
    // No more than the largest creation and a line end: a huge file is refused without reading it all.
    result.data.resize (maxBytes + 3);
    in.read (result.data.data(), (std::streamsize) result.data.size());
    if (in.bad())
    {
        result.problem = "cannot read the file";
        return result;
    }
    result.data.resize ((std::size_t) in.gcount());
    while (! result.data.empty() && (result.data.back() == '\n' || result.data.back() == '\r'))
        result.data.pop_back();
    result.problem = TriValidator::check (result.data, maxBytes, maxTriangles);
    return result;
}

} // namespace kalmora::server
