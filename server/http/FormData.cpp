/*
 * Splits a form body into named fields and undoes their percent escapes. parse cuts at '&' and '='
 * before decode runs, so an escaped separator stays part of its name or value. decode then accepts
 * the result only if isText finds it valid UTF-8 without zero bytes. One bad name or value refuses
 * the whole body, so callers never see a half-read form.
 */
#include "server/http/FormData.h"

#include <cstdint>

namespace kalmora::server
{

namespace
{
    int hexValue (char c)
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // On false, `out` may hold the part decoded so far, so callers must not use it.
    bool decodeEscapes (std::string_view in, bool plusIsSpace, std::string& out)
    {
        out.clear();
        out.reserve (in.size());
        for (size_t i = 0; i < in.size(); ++i)
        {
            const char c = in[i];
            if (c == '+' && plusIsSpace)
            {
                out.push_back (' ');
            }
            else if (c == '%')
            {
                // Both digits must be there: "%4" is refused, while "%4a" gives 4 * 16 + 10 = 74,
                // the letter J.
                if (i + 2 >= in.size())
                    return false;
                const int hi = hexValue (in[i + 1]);
                const int lo = hexValue (in[i + 2]);
                if (hi < 0 || lo < 0)
                    return false;
                out.push_back ((char) (hi * 16 + lo));
                i += 2;
            }
            else
            {
                out.push_back (c);
            }
        }
        return true;
    }
}

//==============================================================================
std::optional<FormData> FormData::parse (std::string_view body)
{
    FormData form;
    size_t start = 0;
    // An empty body still makes one round, whose empty pair is skipped like the gap in "a=1&&b=2".
    while (start <= body.size())
    {
        auto end = body.find ('&', start);
        if (end == std::string_view::npos)
            end = body.size();
        const auto pair = body.substr (start, end - start);
        if (! pair.empty())
        {
            // Only the first '=' separates, so "a=b=c" has the value "b=c"; without one, the whole
            // pair is the name and the value is empty.
            const auto eq = pair.find ('=');
            auto name = decode (pair.substr (0, eq));
            auto value = eq != std::string_view::npos ? decode (pair.substr (eq + 1)) : std::optional<std::string> ("");
            if (! name || ! value)
                return std::nullopt;
            form.fields.emplace (std::move (*name), std::move (*value));
        }
        start = end + 1;
    }
    return form;
}

std::optional<std::string> FormData::decode (std::string_view text, bool plusIsSpace)
{
    std::string out;
    // The text check has to follow the decoding, since an escape such as %00 can produce bytes the
    // raw text did not show.
    if (! decodeEscapes (text, plusIsSpace, out) || ! isText (out))
        return std::nullopt;
    return out;
}

bool FormData::isText (std::string_view s)
{
    for (size_t i = 0; i < s.size();)
    {
        const auto c = (unsigned char) s[i];
        size_t extra = 0;
        std::uint32_t cp = 0;
        if (c == 0)               return false;
        if (c < 0x80)             { i += 1; continue; }
        if ((c >> 5) == 6)        { cp = c & 0x1f; extra = 1; }
        else if ((c >> 4) == 14)  { cp = c & 0x0f; extra = 2; }
        else if ((c >> 3) == 30)  { cp = c & 0x07; extra = 3; }
        else                      return false;
        if (i + extra >= s.size())
            return false;
        for (size_t k = 1; k <= extra; ++k)
        {
            const auto cc = (unsigned char) s[i + k];
            if ((cc >> 6) != 2)
                return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // The smallest code point that needs each number of extra bytes. The bytes C0 AF decode to
        // 0x2f, below 0x80, so this overlong form is refused; surrogates and values past 0x10ffff
        // are refused too.
        static const std::uint32_t minimum[] = { 0, 0x80, 0x800, 0x10000 };
        if (cp < minimum[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// nullptr means the field was absent, unlike a field sent empty; the pointer leads into this form
// and must not outlive it.
const std::string* FormData::get (const std::string& name) const
{
    const auto it = fields.find (name);
    return it == fields.end() ? nullptr : &it->second;
}

} // namespace kalmora::server
