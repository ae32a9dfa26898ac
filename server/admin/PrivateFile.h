#pragma once

#include <cstdio>
#include <string>

namespace kalmora::server
{

/** A new file readable by its owner only (0600), written under a temporary name beside its final one and
    given that name only once it is complete and on disk: a cut-off copy never carries the name, and an
    existing file is never overwritten. Removed again unless kept. */
class PrivateFile
{
public:
    /** Throws if `path` exists already or its folder cannot take a file. */
    explicit PrivateFile (const std::string& path);
    ~PrivateFile();

    PrivateFile (const PrivateFile&) = delete;
    PrivateFile& operator= (const PrivateFile&) = delete;

    /** The temporary name, for writers that open the file themselves. */
    const std::string& temporaryPath() const { return temporary; }
    /** A buffered stream on the temporary file. */
    std::FILE* stream();

    /** Flushes the stream, puts the file on disk and gives it its name; throws on any failure. */
    void keep();

private:
    std::string path, temporary;
    int fd = -1;
    std::FILE* file = nullptr;
    bool kept = false;
};

} // namespace kalmora::server
