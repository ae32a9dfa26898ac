#pragma once

#include <JuceHeader.h>

//==============================================================================
/** How the client reads the game server's plain-text answers. */
struct ServerAnswer
{
    /** True when the answer's first six characters are "succes" (case-sensitive). */
    static bool isSuccess (const juce::String& answer);

    /** Splits at every separator without quoting: empty parts count, a separator at the
        end gives a last empty part, and "\r" stays part of its line. */
    static juce::StringArray split (const juce::String& answer, juce::juce_wchar separator);

    /** Part i of split(), or "" when there is no such part. */
    static juce::String part (const juce::StringArray& parts, int index);

    /** Reads a whole number like strtol: leading white space, an optional sign, then
        decimal digits up to the first other character; no digits gives 0. Values past
        the range of a 64-bit integer saturate. */
    static juce::int64 readWholeNumber (const juce::String& text);

    /** readWholeNumber stored as an unsigned 32-bit value (two's complement wrap). */
    static juce::uint32 readUnsigned32 (const juce::String& text);
};
