// libFuzzer entry for the Tri data reader: any bytes must end in one of the three
// outcomes, within the triangle limit, and scale to pixels without trouble. What the server
// accepts for upload must be data the reader draws, triangle for triangle.
#include "server/game/TriValidator.h"
#include "tri/core/TriDataReader.h"

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string_view>

using namespace kalmora::server;

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    const std::string_view text (reinterpret_cast<const char*> (data), size);
    const auto result = TriDataReader::read (text);

    if (result.triangles.size() > TriDataReader::maxTriangles)
        std::abort();

    if (! result.isOk() && ! result.triangles.empty())
        std::abort();

    if (TriValidator::check (text, size, TriDataReader::maxTriangles).empty()
         && (! result.isOk() || result.triangles.size() != (size_t) std::count (text.begin(), text.end(), ']') - 1))
        std::abort();

    volatile unsigned int sink = 0;

    for (const auto& t : result.triangles)
        sink = sink + (unsigned int) TriDataReader::toPixel (t.x0, 640) + (unsigned int) TriDataReader::toPixel (t.y2, 480)
                    + (unsigned int) TriDataReader::toPixel (t.x1, 0) + t.red;

    (void) sink;
    return 0;
}
