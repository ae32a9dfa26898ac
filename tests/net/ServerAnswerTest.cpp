/*
 * Pins how a server's text answer is judged, split into parts and read as numbers, with literal
 * inputs and no shared state, so the tests can run in any order.
 */
#include "net/ServerAnswer.h"

#include <gtest/gtest.h>

TEST (ServerAnswer, successIsTheFirstSixCharactersCaseSensitive)
{
    EXPECT_TRUE (ServerAnswer::isSuccess ("succes"));
    EXPECT_TRUE (ServerAnswer::isSuccess ("success,1,cat"));
    EXPECT_FALSE (ServerAnswer::isSuccess ("Succes"));
    EXPECT_FALSE (ServerAnswer::isSuccess (" succes"));
    EXPECT_FALSE (ServerAnswer::isSuccess (""));
}

TEST (ServerAnswer, splitKeepsEmptyPartsAndCarriageReturns)
{
    EXPECT_EQ (ServerAnswer::split ("succes\n1.0.0\r\n", '\n'), juce::StringArray ("succes", "1.0.0\r", ""));
    EXPECT_EQ (ServerAnswer::split ("succes,,x,", ','), juce::StringArray ("succes", "", "x", ""));
    EXPECT_EQ (ServerAnswer::split ("", ','), juce::StringArray (""));

    // There is one part here, so index 1 lies past the end and -1 before the start; both must read
    // as an empty string.
    const auto parts = ServerAnswer::split ("succes", '\n');
    EXPECT_EQ (ServerAnswer::part (parts, 1), "");
    EXPECT_EQ (ServerAnswer::part (parts, -1), "");
}

TEST (ServerAnswer, wholeNumbersReadLikeStrtol)
{
    // The 32-bit reading is the low half of the clamped 64-bit value: 4294967297 is 2^32 + 1 and
    // gives 1, the int64 maximum gives 0xffffffff and the minimum gives 0.
    const struct { const char* text; juce::int64 value; juce::uint32 unsigned32; } cases[] = {
        { "42", 42, 42u },
        { "  \t+17abc", 17, 17u },
        { "-1", -1, 0xffffffffu },
        { "4294967297", 4294967297LL, 1u },
        { "abc", 0, 0u },
        { "", 0, 0u },
        { "- 5", 0, 0u },
        { "12\r", 12, 12u },
        { "99999999999999999999999", std::numeric_limits<juce::int64>::max(), 0xffffffffu },
        { "-99999999999999999999999", std::numeric_limits<juce::int64>::min(), 0u },
        { "-9223372036854775808", std::numeric_limits<juce::int64>::min(), 0u },
    };

    for (auto& c : cases)
    {
        EXPECT_EQ (ServerAnswer::readWholeNumber (c.text), c.value) << c.text;
        EXPECT_EQ (ServerAnswer::readUnsigned32 (c.text), c.unsigned32) << c.text;
    }
}
