#include "server/game/TriValidator.h"

#include <charconv>
#include <cmath>

namespace kalmora::server
{

namespace
{
    /** Walks the text in the editor's own shape; any step that does not fit fails. */
    class Shape
    {
    public:
        explicit Shape (std::string_view t) : text (t) {}

        bool done() { skipSpace(); return at == text.size(); }

        bool take (char c)
        {
            skipSpace();
            if (at < text.size() && text[at] == c)
            {
                ++at;
                return true;
            }
            return false;
        }

        /** A JSON number; `whole` asks for digits only. */
        bool number (double& value, bool whole)
        {
            skipSpace();
            const auto start = at;
            if (at < text.size() && text[at] == '-')
                ++at;
            if (! digits())
                return false;
            if (! whole && at < text.size() && text[at] == '.')
            {
                ++at;
                if (! digits())
                    return false;
            }
            if (! whole && at < text.size() && (text[at] == 'e' || text[at] == 'E'))
            {
                ++at;
                if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                    ++at;
                if (! digits())
                    return false;
            }
            const auto result = std::from_chars (text.data() + start, text.data() + at, value);
            return result.ec == std::errc() && std::isfinite (value);
        }

    private:
        std::string_view text;
        std::size_t at = 0;

        void skipSpace()
        {
            while (at < text.size() && (text[at] == ' ' || text[at] == '\t'))
                ++at;
        }

        bool digits()
        {
            const auto start = at;
            while (at < text.size() && text[at] >= '0' && text[at] <= '9')
                ++at;
            return at > start && at - start <= 400;
        }
    };

    bool triangle (Shape& shape)
    {
        for (int i = 0; i < 9; ++i)
        {
            double value = 0;
            if (i > 0 && ! shape.take (','))
                return false;
            if (! shape.number (value, i >= 6))
                return false;
            const bool inRange = i < 6 ? (value >= 0.0 && value <= 1.0) : (value >= 0.0 && value <= 255.0);
            if (! inRange)
                return false;
        }
        return shape.take (']');
    }
}

std::string TriValidator::check (std::string_view data, std::size_t maxBytes, unsigned maxTriangles)
{
    if (data.size() > maxBytes)
        return "Creation too large";

    // It travels back as one line of an answer; the reader also stops at a zero byte.
    for (const char c : data)
        if (static_cast<unsigned char> (c) < 0x20 && c != '\t')
            return "Creation data must be one line of text";

    const char* const notATri = "Creation refused: not the data of a Tri";
    Shape shape (data);
    double version = 0;
    if (! shape.take ('[') || ! shape.number (version, true) || version != 1.0)
        return notATri;
    unsigned triangles = 0;
    while (! shape.take (']'))
    {
        if (! shape.take (',') || ! shape.take ('[') || ! triangle (shape))
            return notATri;
        if (++triangles > maxTriangles)
            return "Creation refused: too many triangles";
    }
    // The editor always writes a whole triangulation: a Tri of no triangles shows nothing to guess.
    if (! shape.done() || triangles == 0)
        return notATri;

    // Every text of this shape is one the players' reader draws (the Tri fuzzer checks that they
    // agree), so it is not read a second time: an upload is parsed once.
    return {};
}

} // namespace kalmora::server
