#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

/** Reads Tri data (the one-line JSON text of a creation) safely from untrusted text. */
class TriDataReader
{
public:
    //==============================================================================
    enum class Outcome
    {
        ok,
        parseError,     // "Error parsing data"
        tooOld          // "Data is too old to load"
    };

    /** One triangle as written: coordinates as fractions of the creator's size, colour as 0-255. */
    struct RawTriangle
    {
        float x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        std::uint8_t red = 0, green = 0, blue = 0;
    };

    struct Result
    {
        Outcome outcome = Outcome::parseError;
        std::vector<RawTriangle> triangles;   // empty unless outcome is ok

        bool isOk() const noexcept                 { return outcome == Outcome::ok; }
        const char* getErrorText() const noexcept  { return TriDataReader::getErrorText (outcome); }
    };

    //==============================================================================
    /** Deepest nesting of arrays and objects the format has (the list, then a triangle). */
    static constexpr int maxDepth = 2;

    /** More triangles than an editor can ever produce; texts holding more are refused. */
    static constexpr std::size_t maxTriangles = 4096;

    /** Parses the text; never throws for any input, memory stays below maxTriangles records.
        Text after the closing bracket is ignored, and so is anything after a zero byte.
    */
    static Result read (std::string_view text);

    /** "" for ok, otherwise the player-facing failure text. */
    static const char* getErrorText (Outcome outcome) noexcept;

    /** A fraction scaled to a pixel position of a viewer size: size * fraction in single precision,
        truncated toward zero. Values that do not fit an int (and NaN) give INT_MIN, as the
        processor's own truncation does, instead of undefined behaviour.
    */
    static int toPixel (float fraction, int size) noexcept;

    /** Truncation toward zero with the same defined result for values that do not fit. */
    static int truncateToInt (double value) noexcept;

private:
    //==============================================================================
    class Parser;
    struct Scalar;
    class DecimalText;
};
