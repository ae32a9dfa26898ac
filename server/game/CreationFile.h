#pragma once

#include <cstddef>
#include <string>

namespace kalmora::server
{

/** A Tri file as the editor saves it (.qdl, the S key): the very text an upload carries, on one line. */
class CreationFile
{
public:
    struct Read
    {
        std::string data;
        /** Why the file cannot be a creation (the upload's own sentence, or that it cannot be read); empty if it can. */
        std::string problem;
    };

    /** The file's Tri data, checked by the upload rules (TriValidator). The editor writes no line end; one that a
        text editor added after the data is dropped. */
    static Read read (const std::string& path, std::size_t maxBytes, unsigned maxTriangles);
};

} // namespace kalmora::server
