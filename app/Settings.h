#pragma once

#include <JuceHeader.h>

//==============================================================================
/** The player's settings: read once from a file the program never writes,
    with defaults that fit a game server running on this machine. */
class Settings
{
public:
    juce::String serverAddress     { "http://127.0.0.1:8080" };
    juce::String searchPageAddress { "https://www.google.com/" };
    juce::String guestPassword     { "123" };

    /** The settings of this run, read from the settings file on first use. */
    static const Settings& getInstance();

    /** ~/.config/Kalmora/settings.conf on Linux. */
    static juce::File getDefaultFile();

    /** Reads "key = value" lines; unknown keys, comments (#) and blank lines are skipped.
        Values missing from the text keep their defaults. */
    static Settings parse (const juce::String& text);

    /** The settings in a file, or the defaults when it cannot be read. */
    static Settings loadFrom (const juce::File& file);
};
