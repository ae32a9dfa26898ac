#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kalmora::server
{

/** A file's lines, each read only up to a length: a longer line is told without reading it whole, so memory
    stays the same whatever the file holds. */
class LineReader
{
public:
    /** Throws std::runtime_error when the file cannot be opened. */
    LineReader (const std::string& path, std::size_t maxLineBytes);
    ~LineReader();

    LineReader (const LineReader&) = delete;
    LineReader& operator= (const LineReader&) = delete;

    enum class Next
    {
        line,      ///< a whole line, without its newline
        end,       ///< the file ended after a newline (or was empty)
        tooLong,   ///< the line goes on beyond the limit; nothing more is read
        cutOff     ///< the file ended inside a line
    };

    /** The next line into `text`. Throws std::runtime_error when the file cannot be read. */
    Next next (std::string& text);

    /** The number of the line next() gave last (or stopped in), counting from 1. */
    std::int64_t lineNumber() const { return number; }

private:
    std::FILE* file = nullptr;
    std::string path;
    std::size_t limit;
    std::vector<char> buffer;
    std::size_t start = 0, filled = 0;
    std::int64_t number = 0;
};

} // namespace kalmora::server
