/*
 * Reads a JSON array whose first element is a version number and whose nested arrays are
 * triangles, each holding six coordinates and three colour values. A Parser walks the text once,
 * front to back, and any failure ends the whole parse at once. Each plain value becomes a Scalar
 * that carries what is needed to convert it later to an int or a double, whichever the field calls
 * for. Decimal numbers, written bare or inside a string, pass through DecimalText so that both are
 * rounded alike. The last functions turn an outcome into a message and a fraction into a pixel
 * position.
 */
#include "tri/core/TriDataReader.h"

#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

// The reading rules are those of the framework's JSON parser and its var conversions
// (what the text format was defined by), rebuilt without recursion, without signed
// overflow and with a fixed nesting limit, because the text comes from other players.

namespace
{
    bool isSpace (unsigned char c) noexcept   { return c == ' ' || (c >= 9 && c <= 13); }
    bool isDigit (unsigned char c) noexcept   { return c >= '0' && c <= '9'; }

    // The negative result doubles as the error signal, also for the zero that next() returns at
    // the end of the text.
    int hexValue (unsigned char c) noexcept
    {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // Double to float without relying on out-of-range conversions: beyond the largest
    // float (from the rounding midpoint on) the result is infinity, as IEEE rounding gives.
    float toFloat (double d) noexcept
    {
        // A double exactly on this midpoint also becomes infinity, since ties go to the even
        // neighbour. NaN fails both comparisons below and reaches the cast, which keeps it NaN.
        constexpr double overflowFrom = 3.4028235677973366e38; // 2^128 - 2^103
        if (d >= overflowFrom)  return std::numeric_limits<float>::infinity();
        if (d <= -overflowFrom) return -std::numeric_limits<float>::infinity();
        return static_cast<float> (d);
    }

    // Keeps the value modulo 2^32 as a signed number: 4294967297 gives 1 and 4294967295 gives -1.
    // The bits are copied rather than converted, so no step depends on how a signed conversion
    // treats values out of range.
    int lowBitsToInt (std::int64_t v) noexcept
    {
        auto low = static_cast<std::uint32_t> (static_cast<std::uint64_t> (v));
        std::int32_t result;
        std::memcpy (&result, &low, sizeof (result));
        return result;
    }

    // Wraps instead of clamping: 256 gives 0, 300 gives 44 and -1 gives 255.
    std::uint8_t lowByte (int v) noexcept
    {
        return static_cast<std::uint8_t> (static_cast<unsigned int> (v) & 0xffu);
    }
}

//==============================================================================
/** Decimal digits collected one by one and turned into a correctly rounded double. */
class TriDataReader::DecimalText
{
public:
    void addIntegerDigit (char d) noexcept
    {
        // Leading zeros carry no value and must not use up room in mantissa.
        if (kept == 0 && d == '0')
            return;

        // Once mantissa is full, a further integer digit is dropped, but it still makes the number
        // ten times larger, which shift records.
        if (kept < maxKept)
            mantissa[kept++] = d;
        else
            ++shift;
    }

    void addFractionDigit (char d) noexcept
    {
        // A zero straight after the point only moves the scale. For 0.05 the zero makes shift -1,
        // then the 5 is kept and makes it -2, giving 5e-2.
        if (kept == 0 && d == '0')
        {
            --shift;
            return;
        }

        // Unlike an integer digit, a fraction digit that no longer fits needs no change of shift,
        // because dropping it leaves the place value of the kept digits as it was.
        if (kept < maxKept)
        {
            mantissa[kept++] = d;
            --shift;
        }
    }

    void setExponentNegative() noexcept     { exponentNegative = true; }

    void addExponentDigit (char d) noexcept
    {
        // Stops growing after nine significant digits, so the exponent cannot overflow however
        // many digits follow. Such an exponent already lies far outside the range of a double.
        if (exponent < 100000000)
            exponent = exponent * 10 + (d - '0');
    }

    /** The unsigned value; overflow gives infinity and underflow zero. */
    double getValue() const noexcept
    {
        // Covers both "no digits at all" and "only zeros", whatever the exponent says.
        if (kept == 0)
            return 0.0;

        const auto e = shift + (exponentNegative ? -exponent : exponent);
        // The value lies between 10^(order - 1) and 10^order, so order tells its size without
        // converting anything. For 1250e-2, kept is 4 and order is 2: the value 12.5 is between 10
        // and 100.
        const auto order = e + kept;

        if (order > 400)  return std::numeric_limits<double>::infinity();
        if (order < -400) return 0.0;

        // The checks on order leave e between -1200 and 399, at most five characters, so the 16
        // spare bytes hold the 'e' and the exponent. The text is not zero-terminated; from_chars
        // gets its end instead.
        char text[maxKept + 16];
        std::memcpy (text, mantissa, (size_t) kept);
        auto* end = text + kept;
        *end++ = 'e';
        end = std::to_chars (end, text + sizeof (text), (long long) e).ptr;

        double value = 0.0;
        const auto result = std::from_chars (text, end, value);

        // The error code is the same for too large and too small, so the sign of order tells them
        // apart: 1e309 has order 310 and gives infinity.
        if (result.ec == std::errc::result_out_of_range)
            return order > 0 ? std::numeric_limits<double>::infinity() : 0.0;

        return value;
    }

private:
    // Enough digits for a correctly rounded double in every case.
    static constexpr int maxKept = 800;
    // Only the first kept characters are ever set or read. Read as an integer and multiplied by
    // 10^shift, they give the number before its written exponent is applied.
    char mantissa[maxKept];
    int kept = 0;
    long long shift = 0, exponent = 0;
    bool exponentNegative = false;
};

//==============================================================================
/** One JSON value that is not a container (or the note that it was one), with the
    framework's conversions to int and to double.
*/
struct TriDataReader::Scalar
{
    // The kind decides which fields below count. A text fills both textInt and real, because its
    // two conversions follow different rules: the string "1e3" is 1 as an int but 1000 as a
    // double.
    enum class Kind { null, integer, real, text, boolean, container };

    Kind kind = Kind::null;
    std::int64_t integer = 0;
    double real = 0.0;
    int textInt = 0;
    bool flag = false;

    int toInt() const noexcept
    {
        switch (kind)
        {
            // Integers wrap while reals saturate to INT_MIN: 4294967297 gives 1, but 4294967297.0
            // gives INT_MIN.
            case Kind::integer: return lowBitsToInt (integer);
            case Kind::real:    return truncateToInt (real);
            case Kind::text:    return textInt;
            case Kind::boolean: return flag ? 1 : 0;
            case Kind::null:
            case Kind::container:
            default:            return 0;
        }
    }

    double toDouble() const noexcept
    {
        switch (kind)
        {
            case Kind::integer: return static_cast<double> (integer);
            case Kind::real:
            case Kind::text:    return real;
            case Kind::boolean: return flag ? 1.0 : 0.0;
            case Kind::null:
            case Kind::container:
            default:            return 0.0;
        }
    }
};

//==============================================================================
/** A single forward pass over the text with an explicit nesting limit. */
class TriDataReader::Parser
{
public:
    explicit Parser (std::string_view text)
        : pos (text.data()), end (text.data() + text.size())
    {
        // The framework's strings end at a zero character.
        if (auto* zero = static_cast<const char*> (std::memchr (pos, 0, text.size())))
            end = zero;
    }

    Result run()
    {
        Result result;
        result.outcome = parse (result.triangles);

        // Triangles read before the failure, or belonging to an unsupported version, are not
        // handed out.
        if (result.outcome != Outcome::ok)
            result.triangles.clear();

        return result;
    }

private:
    // Both point into the caller's text, which is not copied and so must outlive the parser. The
    // position never moves beyond end.
    const char* pos;
    const char* end;
    std::string textPrefix;

    static constexpr std::size_t maxTextPrefix = 4096;

    //==============================================================================
    unsigned char peek() const noexcept     { return pos < end ? static_cast<unsigned char> (*pos) : 0; }
    // Zero stands for the end of the text here and in peek(). That is unambiguous because the
    // constructor cuts the text at its first zero byte. At the end the position stays put, so
    // repeated calls are harmless.
    unsigned char next() noexcept           { return pos < end ? static_cast<unsigned char> (*pos++) : 0; }
    bool atEnd() const noexcept             { return pos >= end; }
    void skipSpace() noexcept               { while (pos < end && isSpace (static_cast<unsigned char> (*pos))) ++pos; }

    bool matchIf (char c) noexcept
    {
        if (peek() == static_cast<unsigned char> (c) && ! atEnd())
        {
            ++pos;
            return true;
        }

        return false;
    }

    // Takes the letters after the first, which the caller has already consumed. A mismatch leaves
    // the position in mid-word, which does not matter because the failure ends the parse. What
    // follows the word is checked by the caller, which expects a comma or a closing bracket.
    bool matchWord (const char* rest) noexcept
    {
        for (; *rest != 0; ++rest)
            if (! matchIf (*rest))
                return false;

        return true;
    }

    //==============================================================================
    Outcome parse (std::vector<RawTriangle>& triangles)
    {
        skipSpace();

        // An object parses, but it is not the array the format needs.
        if (! matchIf ('['))
            return Outcome::parseError;

        Scalar version;
        std::size_t count = 0;

        for (;;)
        {
            skipSpace();

            // Being tested before each element, this accepts an empty array and also a comma right
            // before the closing bracket.
            if (matchIf (']'))
                break;

            if (atEnd())
                return Outcome::parseError;

            skipSpace();
            Scalar element;

            if (matchIf ('['))
            {
                RawTriangle t;

                // The limit is tested before adding, so exactly maxTriangles are accepted and one
                // more fails the whole text.
                if (! parseTriangle (t) || triangles.size() >= maxTriangles)
                    return Outcome::parseError;

                triangles.push_back (t);
                element.kind = Scalar::Kind::container;
            }
            else if (matchIf ('{'))
            {
                // An object is checked for syntax and its content discarded.
                if (! parseObject())
                    return Outcome::parseError;

                element.kind = Scalar::Kind::container;
            }
            else if (! parseScalar (element))
            {
                return Outcome::parseError;
            }

            // Only the first element is the version. Later plain values are parsed but have no
            // effect, and a container in first place converts to 0.
            if (count++ == 0)
                version = element;

            skipSpace();

            if (matchIf (',')) continue;
            if (matchIf (']')) break;

            return Outcome::parseError;
        }

        // Whatever follows the closing bracket is ignored.
        if (count == 0 || version.toInt() != 1)
            return Outcome::tooOld;

        return Outcome::ok;
    }

    // Inside a triangle only plain values may appear; a container would be a third level.
    bool parseTriangle (RawTriangle& t)
    {
        // Fields that are missing stay null and convert to 0, so [10, 20] sets x0 and y0 and
        // leaves the rest zero. Values past the ninth must still parse but are ignored.
        Scalar fields[9];
        int count = 0;

        for (;;)
        {
            skipSpace();

            if (matchIf (']'))
                break;

            if (atEnd())
                return false;

            Scalar value;

            if (! parseScalar (value))
                return false;

            if (count < 9)
                fields[count] = value;

            ++count;
            skipSpace();

            if (matchIf (',')) continue;
            if (matchIf (']')) break;

            return false;
        }

        t.x0 = toFloat (fields[0].toDouble());
        t.y0 = toFloat (fields[1].toDouble());
        t.x1 = toFloat (fields[2].toDouble());
        t.y1 = toFloat (fields[3].toDouble());
        t.x2 = toFloat (fields[4].toDouble());
        t.y2 = toFloat (fields[5].toDouble());
        t.red   = lowByte (fields[6].toInt());
        t.green = lowByte (fields[7].toInt());
        t.blue  = lowByte (fields[8].toInt());
        return true;
    }

    // Called after the opening brace. Its values may only be plain ones, since parseScalar rejects
    // containers.
    bool parseObject()
    {
        for (;;)
        {
            skipSpace();
            const auto c = next();

            if (c == '}')
                break;

            // A property name must be a double-quoted, non-empty string.
            if (c != '"' || peek() == '"')
                return false;

            Scalar name;

            if (! parseString ('"', name))
                return false;

            skipSpace();

            if (next() != ':')
                return false;

            skipSpace();
            Scalar value;

            if (! parseScalar (value))
                return false;

            skipSpace();

            if (matchIf (',')) continue;
            if (matchIf ('}')) break;

            return false;
        }

        return true;
    }

    //==============================================================================
    bool parseScalar (Scalar& s)
    {
        skipSpace();
        const auto c = next();

        switch (c)
        {
            case '"':
            case '\'':
                return parseString (static_cast<char> (c), s);

            case '-':
                // Spaces may stand between the minus and the first digit, so "- 5" reads as -5.
                skipSpace();
                return isDigit (peek()) && parseNumber (true, s);

            case 't': s.kind = Scalar::Kind::boolean; s.flag = true;  return matchWord ("rue");
            case 'f': s.kind = Scalar::Kind::boolean; s.flag = false; return matchWord ("alse");
            case 'n': s.kind = Scalar::Kind::null;                    return matchWord ("ull");

            default:
                if (isDigit (c))
                {
                    // Puts the first digit back, because parseNumber must see the whole number
                    // from its start.
                    --pos;
                    return parseNumber (false, s);
                }

                // '[' and '{' land here too: nesting deeper than the format has.
                return false;
        }
    }

    bool parseNumber (bool negative, Scalar& s)
    {
        const auto* start = pos;
        std::int64_t magnitude = 0;

        while (isDigit (peek()))
        {
            const auto digit = next() - '0';

            // Tests before multiplying, so the magnitude sticks at the largest 64-bit value
            // instead of overflowing. Negating it later is always possible, as that value has a
            // negative counterpart.
            if (magnitude > (std::numeric_limits<std::int64_t>::max() - digit) / 10)
                magnitude = std::numeric_limits<std::int64_t>::max();
            else
                magnitude = magnitude * 10 + digit;
        }

        const auto c = peek();

        if (c == '.' || c == 'e' || c == 'E')
        {
            // Reads the digits again from the start, since magnitude may have saturated. Thus
            // 99999999999999999999 becomes 9223372036854775807, while the same digits followed by
            // ".0" give 1e20.
            pos = start;
            const auto value = readDecimal();
            s.kind = Scalar::Kind::real;
            s.real = negative ? -value : value;
            return true;
        }

        s.kind = Scalar::Kind::integer;
        s.integer = negative ? -magnitude : magnitude;
        return true;
    }

    // Digits, an optional fraction and an optional exponent; an exponent without digits
    // is left unread.
    double readDecimal() noexcept
    {
        DecimalText decimal;

        while (isDigit (peek()))
            decimal.addIntegerDigit (static_cast<char> (next()));

        if (matchIf ('.'))
            while (isDigit (peek()))
                decimal.addFractionDigit (static_cast<char> (next()));

        if (peek() == 'e' || peek() == 'E')
        {
            const auto* startOfExponent = pos++;

            if (peek() == '-')
            {
                decimal.setExponentNegative();
                ++pos;
            }
            else if (peek() == '+')
            {
                ++pos;
            }

            // In "1e," the position returns to the 'e', and the caller then fails because it finds
            // neither a comma nor a closing bracket.
            if (! isDigit (peek()))
                pos = startOfExponent;

            while (isDigit (peek()))
                decimal.addExponentDigit (static_cast<char> (next()));
        }

        return decimal.getValue();
    }

    //==============================================================================
    // Reads up to the closing quote. Only the start of the content matters (for its
    // numeric value), so no more than maxTextPrefix characters of it are kept.
    bool parseString (char quote, Scalar& s)
    {
        // One buffer serves every string in turn, so its content is valid only until the next
        // call.
        textPrefix.clear();
        bool skippingSpace = true;

        // The framework's String::getIntValue, digit by digit with unsigned wrap-around.
        enum class IntState { start, digits, done } intState = IntState::start;
        bool intNegative = false;
        std::uint32_t intValue = 0;

        for (;;)
        {
            unsigned int c = next();

            // Tested before escapes are decoded, so an escaped quote becomes content and does not
            // end the string.
            if (c == static_cast<unsigned char> (quote))
                break;

            if (c == '\\')
            {
                c = next();

                switch (c)
                {
                    case 'a': c = '\a'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'n': c = '\n'; break;
                    case 'r': c = '\r'; break;
                    case 't': c = '\t'; break;

                    case 'u':
                    {
                        c = 0;

                        for (int i = 0; i < 4; ++i)
                        {
                            const auto digit = hexValue (next());

                            if (digit < 0)
                                return false;

                            c = (c << 4) | static_cast<unsigned int> (digit);
                        }

                        break;
                    }

                    // Any other escaped character stands for itself, which covers quotes, slashes
                    // and the backslash.
                    default: break;
                }
            }

            // Catches a string that is still open at the end of the text, and also an escaped zero
            // character.
            if (c == 0)
                return false;

            const bool space = c < 128 && isSpace (static_cast<unsigned char> (c));

            if (skippingSpace && space)
                continue;

            skippingSpace = false;

            // Anything beyond ASCII is stored as one placeholder that is neither digit nor space,
            // which is enough to stop the number reading there.
            if (textPrefix.size() < maxTextPrefix)
                textPrefix.push_back (c < 128 ? static_cast<char> (c) : '\x7f');

            if (intState == IntState::start)
            {
                intState = IntState::digits;

                // Only a minus is taken as a sign here. With "+5" the plus ends the digits at
                // once, so the int is 0, whereas readTextDouble accepts the plus and gives 5.
                if (c == '-')
                {
                    intNegative = true;
                    continue;
                }
            }

            if (intState == IntState::digits)
            {
                if (c >= '0' && c <= '9')
                    intValue = intValue * 10u + (c - '0');
                else
                    intState = IntState::done;
            }
        }

        s.kind = Scalar::Kind::text;
        s.textInt = lowBitsToInt (intNegative ? -static_cast<std::int64_t> (intValue) : intValue);
        s.real = readTextDouble (textPrefix);
        return true;
    }

    // The framework's String::getDoubleValue on text whose leading spaces are gone.
    static double readTextDouble (const std::string& text)
    {
        std::size_t i = 0;
        bool negative = false;

        // Lower-cases each character and gives 0 beyond the end, so the code below can look ahead
        // without length checks and matches "NaN", "INF" and 'E' too.
        auto at = [&text] (std::size_t index) -> char
        {
            return index < text.size() ? static_cast<char> (std::tolower (static_cast<unsigned char> (text[index]))) : 0;
        };

        if (at (i) == '-')       { negative = true; ++i; }
        else if (at (i) == '+')  { ++i; }

        if (at (i) == 'n')
            return (at (i + 1) == 'a' && at (i + 2) == 'n') ? std::numeric_limits<double>::quiet_NaN() : 0.0;

        if (at (i) == 'i')
        {
            if (at (i + 1) == 'n' && at (i + 2) == 'f')
                return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();

            return 0.0;
        }

        DecimalText decimal;

        while (isDigit (static_cast<unsigned char> (at (i))))
            decimal.addIntegerDigit (at (i++));

        if (at (i) == '.')
            for (++i; isDigit (static_cast<unsigned char> (at (i))); ++i)
                decimal.addFractionDigit (at (i));

        if (at (i) == 'e')
        {
            auto j = i + 1;
            bool exponentNegative = false;

            if (at (j) == '-')       { exponentNegative = true; ++j; }
            else if (at (j) == '+')  { ++j; }

            // An exponent without digits is ignored, as is other trailing text: "3e" and "3
            // apples" both give 3. Text with no leading number ends up as 0.
            if (isDigit (static_cast<unsigned char> (at (j))))
            {
                if (exponentNegative)
                    decimal.setExponentNegative();

                for (; isDigit (static_cast<unsigned char> (at (j))); ++j)
                    decimal.addExponentDigit (at (j));
            }
        }

        const auto value = decimal.getValue();
        return negative ? -value : value;
    }
};

//==============================================================================
TriDataReader::Result TriDataReader::read (std::string_view text)
{
    return Parser (text).run();
}

const char* TriDataReader::getErrorText (Outcome outcome) noexcept
{
    switch (outcome)
    {
        case Outcome::ok:         return "";
        case Outcome::tooOld:     return "Data is too old to load";
        case Outcome::parseError:
        default:                  return "Error parsing data";
    }
}

int TriDataReader::truncateToInt (double value) noexcept
{
    // Outside (INT_MIN - 1, INT_MAX + 1), and for NaN, the processor's truncation gives INT_MIN.
    if (value > -2147483649.0 && value < 2147483648.0)
        return static_cast<int> (value);

    return INT_MIN;
}

int TriDataReader::toPixel (float fraction, int size) noexcept
{
    // The product is rounded to float before truncation, which can decide the pixel: 10 times 0.7f
    // rounds to 7, while in double precision it would stay just below and give 6. Truncation is
    // toward zero, so -0.5 gives 0, and a fraction of 1 gives size itself.
    const float scaled = static_cast<float> (size) * fraction;
    return truncateToInt (static_cast<double> (scaled));
}
