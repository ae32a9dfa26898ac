#pragma once

#include <JuceHeader.h>

#include <string>

//==============================================================================
/** Puts a stand-in xdg-open first on PATH for the life of the object; it
    records each argument it is given on a line of its own. */
class StubOpener
{
public:
    StubOpener();
    ~StubOpener();

    /** The lines recorded so far. */
    juce::StringArray lines() const;

    /** The lines, once there are at least `expected` of them (or after a time-out). */
    juce::StringArray opened (int expected);

    /** A file beside the log that hostile addresses may try to create. */
    juce::File canary() const;

private:
    juce::TemporaryFile folder;
    juce::File log;
    std::string oldPath;
};
