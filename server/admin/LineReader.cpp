/*
 * Splits a file into lines through a 64 KiB buffer. The bytes between start and filled are read
 * but not yet handed out; next() reads more of the file only once they are used up, so a line that
 * spans several refills is gathered in text piece by piece.
 */
#include "server/admin/LineReader.h"

#include <cstring>
#include <stdexcept>

namespace kalmora::server
{

LineReader::LineReader (const std::string& p, std::size_t maxLineBytes) : path (p), limit (maxLineBytes), buffer (64 * 1024)
{
    file = std::fopen (path.c_str(), "rb");
    if (file == nullptr)
        throw std::runtime_error ("cannot read " + path);
}

LineReader::~LineReader()
{
    std::fclose (file);
}

LineReader::Next LineReader::next (std::string& text)
{
    text.clear();
    ++number;
    for (;;)
    {
        if (start < filled)
        {
            const auto* from = buffer.data() + start;
            const auto* newline = static_cast<const char*> (std::memchr (from, '\n', filled - start));
            const auto length = newline != nullptr ? (std::size_t) (newline - from) : filled - start;
            // Checked before the append, so text never outgrows the limit. The newline does not
            // count: with a limit of 10, a line of 10 bytes passes and one of 11 is tooLong.
            if (text.size() + length > limit)
                return Next::tooLong;
            text.append (from, length);
            start += length;
            if (newline != nullptr)
            {
                ++start;
                return Next::line;
            }
        }
        start = 0;
        filled = std::fread (buffer.data(), 1, buffer.size(), file);
        if (filled == 0)
        {
            if (std::ferror (file) != 0)
                throw std::runtime_error ("cannot read " + path);
            if (text.empty())
            {
                --number;
                return Next::end;
            }
            return Next::cutOff;
        }
    }
}

} // namespace kalmora::server
