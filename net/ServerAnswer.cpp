/*
 * Interprets the server's plain text: a success test, splitting into parts, and forgiving number
 * reading. Nothing here reports an error. Absent parts become empty strings and text without
 * digits becomes 0, so split, part and the number readers can be chained without checks between
 * them.
 */
#include "net/ServerAnswer.h"

#include <limits>

//==============================================================================
bool ServerAnswer::isSuccess (const juce::String& answer)
{
    return answer.startsWith ("succes");
}

juce::StringArray ServerAnswer::split (const juce::String& answer, juce::juce_wchar separator)
{
    juce::StringArray parts;
    auto p = answer.getCharPointer();
    auto start = p;

    for (;;)
    {
        const auto c = *p;

        if (c == 0 || c == separator)
        {
            // Excludes the separator. "a;;b;" split at ; gives "a", "", "b" and "", and an empty
            // answer gives one empty part.
            parts.add (juce::String (start, p));

            if (c == 0)
                break;

            ++p;
            start = p;
        }
        else
        {
            ++p;
        }
    }

    return parts;
}

juce::String ServerAnswer::part (const juce::StringArray& parts, int index)
{
    return juce::isPositiveAndBelow (index, parts.size()) ? parts[index] : juce::String();
}

juce::int64 ServerAnswer::readWholeNumber (const juce::String& text)
{
    auto p = text.getCharPointer();

    while (juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    bool negative = false;

    if (*p == '+' || *p == '-')
    {
        negative = (*p == '-');
        ++p;
    }

    // Accumulate as a negative number so that the most negative value fits too.
    constexpr auto lowest = std::numeric_limits<juce::int64>::min();
    juce::int64 value = 0;
    bool saturated = false;

    for (; *p >= '0' && *p <= '9'; ++p)
    {
        const int digit = (int) (*p - '0');

        // Checks before multiplying, so value never overflows. At -922337203685477580 a digit 8
        // still fits and gives exactly the lowest value, while a 9 saturates.
        if (value < (lowest + digit) / 10)
            saturated = true;
        else
            value = value * 10 - digit;
    }

    if (saturated)
        return negative ? lowest : std::numeric_limits<juce::int64>::max();

    if (negative)
        return value;

    // The lowest value has no positive counterpart, so 9223372036854775808 without a minus becomes
    // the largest value.
    return value == lowest ? std::numeric_limits<juce::int64>::max() : -value;
}

juce::uint32 ServerAnswer::readUnsigned32 (const juce::String& text)
{
    // Keeps the low 32 bits: "-1" gives 4294967295 and "4294967296" gives 0.
    return (juce::uint32) (juce::uint64) readWholeNumber (text);
}
