/*
 * Pins down how TriDataReader::read turns a text into triangles or into one of two error messages.
 * The text is an array whose first element is the version, which must convert to 1; of the later
 * elements, arrays become triangles and other values are passed over. The tests go from whole
 * outcomes to the conversion of versions, coordinates and colours, and then to texts of extreme
 * size, depth or content. toPixel and truncateToInt, which turn stored fractions back into pixels,
 * are checked along the way.
 */
#include "tri/core/TriDataReader.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace
{
    const std::string parseError = "Error parsing data";
    const std::string tooOld = "Data is too old to load";

    // An empty expected text stands for success. The table below fills the members by position, so
    // their order matters.
    struct OutcomeCase
    {
        const char* text;
        std::string expected;
        std::size_t triangles;
    };
}

//==============================================================================
TEST (TriDataReader, OutcomesOfTheFormatsCases)
{
    // The two errors tell apart how far the reader got: text that is no well-formed array gives
    // parseError, while a readable array whose first element does not convert to 1 gives tooOld.
    // In the accepted cases the last number counts arrays after the version, even empty ones: 5, a
    // flat object, a string, null and false add nothing, and an array of eleven values is still
    // one triangle.
    const OutcomeCase cases[] = {
        { "[]", tooOld, 0 },
        { "[2]", tooOld, 0 },
        { "[0]", tooOld, 0 },
        { "[-1]", tooOld, 0 },
        { "[[1]]", tooOld, 0 },                   // an array converts to 0
        { "[{\"a\": 1}]", tooOld, 0 },
        { "[null]", tooOld, 0 },
        { "{}", parseError, 0 },
        { "{\"a\": [1]}", parseError, 0 },
        { "", parseError, 0 },
        { "   ", parseError, 0 },
        { "5", parseError, 0 },
        { "hello", parseError, 0 },
        { "[1", parseError, 0 },
        { "[1, [0.5]", parseError, 0 },
        { "[1 2]", parseError, 0 },
        { "[,]", parseError, 0 },
        { "[1, NaN]", parseError, 0 },
        { "[1, nan]", parseError, 0 },
        { "[1, Infinity]", parseError, 0 },
        { "[1, -]", parseError, 0 },
        { "[1, .5]", parseError, 0 },
        { "[1, [0.5x]]", parseError, 0 },
        { "[1, {\"\": 1}]", parseError, 0 },     // an empty property name is invalid
        { "[1, \"abc]", parseError, 0 },
        { "[1, \"\\u12G4\"]", parseError, 0 },
        { "[1]", "", 0 },
        { "[1]\r", "", 0 },
        { "  [1] trailing [[[ text", "", 0 },
        { "[1,]", "", 0 },                        // a trailing comma is accepted
        { "[1.0]", "", 0 },
        { "[1.9]", "", 0 },                       // a fraction truncates toward zero
        { "[1e0]", "", 0 },
        { "[true]", "", 0 },
        { "[\"1\"]", "", 0 },
        { "[' 1abc']", "", 0 },
        { "[1, 5, [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]]", "", 1 },
        { "[1, {\"x\": [0]}]", parseError, 0 },  // deeper than the format has
        { "[1, {\"x\": 0}, \"s\", null, false, []]", "", 1 },
        { "[1, [], [], [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11]]", "", 3 },
    };

    for (const auto& c : cases)
    {
        const auto result = TriDataReader::read (c.text);
        EXPECT_EQ (result.getErrorText(), c.expected) << c.text;
        EXPECT_EQ (result.triangles.size(), c.triangles) << c.text;
        // isOk and the error text must agree: success exactly when the text is empty.
        EXPECT_EQ (result.isOk(), c.expected.empty()) << c.text;
    }
}

TEST (TriDataReader, VersionConvertsLikeAnInteger)
{
    // The low 32 bits of a large integer count, as the framework's int conversion gives.
    EXPECT_TRUE (TriDataReader::read ("[4294967297]").isOk());
    // 4294967298 is 2^32 + 2, so its low 32 bits give version 2; the number above is 2^32 + 1 and
    // gives 1.
    EXPECT_FALSE (TriDataReader::read ("[4294967298]").isOk());
    // Beyond 64 bits the value is clamped, not wrapped around.
    EXPECT_EQ (TriDataReader::read ("[18446744073709551617]").getErrorText(), tooOld);
    // -4294967295 is 1 - 2^32, so its low 32 bits are 1 and the version is accepted.
    EXPECT_EQ (TriDataReader::read ("[-4294967295]").getErrorText(), std::string());
    // A space after the minus sign is no syntax error: the outcome is a wrong version, not
    // parseError.
    EXPECT_EQ (TriDataReader::read ("[- 1]").getErrorText(), tooOld);
}

TEST (TriDataReader, TriangleValues)
{
    // The six coordinates are binary fractions that a float holds exactly, so they can be compared
    // without a tolerance. The lone 5 is skipped.
    const auto result = TriDataReader::read ("[1, 5, [0.5, 0.25, 0.125, 1, 0, 0.75, 1, 2, 3]]");
    ASSERT_EQ (result.triangles.size(), 1u);
    const auto& t = result.triangles[0];
    EXPECT_EQ (t.x0, 0.5f);
    EXPECT_EQ (t.y0, 0.25f);
    EXPECT_EQ (t.x1, 0.125f);
    EXPECT_EQ (t.y1, 1.0f);
    EXPECT_EQ (t.x2, 0.0f);
    EXPECT_EQ (t.y2, 0.75f);
    EXPECT_EQ ((int) t.red, 1);
    EXPECT_EQ ((int) t.green, 2);
    EXPECT_EQ ((int) t.blue, 3);

    // A fraction times the size gives the pixel: 0.5 * 640 is 320, and 0.25 * 480 is 120.
    EXPECT_EQ (TriDataReader::toPixel (t.x0, 640), 320);
    EXPECT_EQ (TriDataReader::toPixel (t.y0, 480), 120);
}

TEST (TriDataReader, ShortTrianglesReadZeros)
{
    // Values fill x0, y0, x1, y1, x2, y2, red, green, blue in that order, and missing ones at the
    // end stay 0. With three values the first triangle stops at x1; with eight the third lacks
    // only blue.
    const auto result = TriDataReader::read ("[1, [0.5, 0.5, 0.25], [], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 7, 8]]");
    ASSERT_EQ (result.triangles.size(), 3u);
    EXPECT_EQ (result.triangles[0].x1, 0.25f);
    EXPECT_EQ (result.triangles[0].y1, 0.0f);
    EXPECT_EQ (result.triangles[0].red, 0);
    EXPECT_EQ (result.triangles[1].x0, 0.0f);
    EXPECT_EQ (result.triangles[2].green, 8);
    EXPECT_EQ (result.triangles[2].blue, 0);
}

TEST (TriDataReader, ColoursKeepTheirLowEightBits)
{
    // The fraction goes first, then all but the low eight bits: 300.7 becomes 300, and 300 - 256
    // is 44. 4294967551 is 2^32 + 255 and leaves 255.
    struct { const char* value; int expected; } cases[] = {
        { "256", 0 }, { "-1", 255 }, { "257", 1 }, { "255", 255 }, { "300.7", 44 }, { "-0.9", 0 },
        { "true", 1 }, { "null", 0 }, { "\"12\"", 12 }, { "\"-1\"", 255 }, { "4294967551", 255 },
        { "1e300", 0 },                           // beyond int: the processor's INT_MIN, low byte 0
    };

    for (const auto& c : cases)
    {
        // The tested value takes the seventh place, which is red.
        const auto text = std::string ("[1, [0, 0, 0, 0, 0, 0, ") + c.value + ", 0, 0]]";
        const auto result = TriDataReader::read (text);
        ASSERT_EQ (result.triangles.size(), 1u) << text;
        EXPECT_EQ ((int) result.triangles[0].red, c.expected) << text;
    }
}

TEST (TriDataReader, NumbersOutOfRangeAreDefined)
{
    // Out-of-range decimals go to infinity or zero, but a long integer stops at the 64-bit maximum
    // instead. The words nan and -inf count only inside quotes; bare NaN is a parse error.
    const auto result = TriDataReader::read ("[1, [1e400, -1e400, 1e-400, 123456789012345678901234567890,"
                                             " \"nan\", \"-inf\", 0.3333333333333333333333333333, 7, 8]]");
    ASSERT_EQ (result.triangles.size(), 1u);
    const auto& t = result.triangles[0];
    EXPECT_TRUE (std::isinf (t.x0) && t.x0 > 0);
    EXPECT_TRUE (std::isinf (t.y0) && t.y0 < 0);
    EXPECT_EQ (t.x1, 0.0f);
    EXPECT_EQ (t.y1, 9.223372e18f);           // an integer beyond 64 bits is clamped
    EXPECT_TRUE (std::isnan (t.x2));
    EXPECT_TRUE (std::isinf (t.y2) && t.y2 < 0);

    // Infinity and NaN have no int value, so both give INT_MIN, whatever their sign.
    EXPECT_EQ (TriDataReader::toPixel (t.x0, 640), INT_MIN);
    EXPECT_EQ (TriDataReader::toPixel (t.x2, 640), INT_MIN);
    EXPECT_EQ (TriDataReader::toPixel (t.y1, 0), 0);
    EXPECT_EQ (TriDataReader::toPixel (1.0f, 0), 0);
    // The fraction is dropped before the range matters: 2147483647.9 lies above INT_MAX yet still
    // fits once truncated.
    EXPECT_EQ (TriDataReader::truncateToInt (2147483647.9), INT_MAX);
    EXPECT_EQ (TriDataReader::truncateToInt (-2147483648.9), INT_MIN);
    // Truncation goes toward zero; rounding down would give -3.
    EXPECT_EQ (TriDataReader::truncateToInt (-2.9), -2);
}

TEST (TriDataReader, DecimalsAreCorrectlyRounded)
{
    // Each long decimal must give the very float that the division below gives, since EXPECT_EQ
    // allows no difference in the last bit. The final two values show that both E and e introduce
    // an exponent.
    const auto result = TriDataReader::read ("[1, [0.012500000186264514923, 0.016666667535901069641,"
                                             " 0.98750001192092895508, 0.98333334922790527344, 1E-1, 25e-2]]");
    ASSERT_EQ (result.triangles.size(), 1u);
    EXPECT_EQ (result.triangles[0].x0, 8.0f / 640.0f);
    EXPECT_EQ (result.triangles[0].y0, 8.0f / 480.0f);
    EXPECT_EQ (result.triangles[0].x1, 632.0f / 640.0f);
    EXPECT_EQ (result.triangles[0].y1, 472.0f / 480.0f);
    EXPECT_EQ (result.triangles[0].x2, 0.1f);
    EXPECT_EQ (result.triangles[0].y2, 0.25f);
}

//==============================================================================
TEST (TriDataReader, HostileTextsEndWithoutCrashing)
{
    // Nesting this deep must end in an ordinary error; a parser that called itself for each
    // bracket could run out of stack.
    EXPECT_EQ (TriDataReader::read (std::string (100000, '[')).getErrorText(), parseError);
    EXPECT_EQ (TriDataReader::read ("[1, " + std::string (100000, '[') + std::string (100000, ']') + "]").getErrorText(),
               parseError);
    // A million digits are still one valid number. It is clamped, and the result is not version 1.
    EXPECT_EQ (TriDataReader::read ("[" + std::string (1000000, '9') + "]").getErrorText(), tooOld);
    // Only acceptance is checked here, not the value that the huge exponent leads to.
    EXPECT_EQ (TriDataReader::read ("[1, [" + std::string (1000000, '9') + ".5e99999999999999999999]]").getErrorText(),
               std::string());
    EXPECT_EQ (TriDataReader::read ("[1, \"" + std::string (1000000, '7') + "\"]").getErrorText(), std::string());

    // A zero byte ends the text, as it ends the framework's strings.
    EXPECT_EQ (TriDataReader::read (std::string ("[1]\0garbage", 11)).getErrorText(), std::string());
    // The length is passed because a string built from a plain literal would stop at the zero
    // byte. Here the closing bracket comes after that byte, so the array counts as unfinished;
    // above, it comes before.
    EXPECT_EQ (TriDataReader::read (std::string ("[1\0]", 4)).getErrorText(), parseError);
}

TEST (TriDataReader, LargeArraysStayBounded)
{
    // 50 MB of scalars costs no memory; more triangles than any editor makes are refused.
    std::string scalars = "[1";
    // 50u << 20 is 52428800 bytes, and each step appends 7, so about 7.5 million numbers follow
    // the version.
    scalars.reserve (50u << 20);
    while (scalars.size() < (50u << 20))
        scalars += ", 12345";
    scalars += "]";
    EXPECT_TRUE (TriDataReader::read (scalars).isOk());

    std::string many = "[1";
    for (std::size_t i = 0; i < TriDataReader::maxTriangles; ++i)
        many += ", []";
    // many has no closing bracket yet, so both checks can finish it in their own way. Exactly
    // maxTriangles is still accepted.
    EXPECT_EQ (TriDataReader::read (many + "]").triangles.size(), TriDataReader::maxTriangles);
    // One more triangle refuses the whole text rather than cutting the list short.
    EXPECT_EQ (TriDataReader::read (many + ", []]").getErrorText(), parseError);
}
