/*
 * Turns the settings file into one Settings object for the whole run. getInstance() loads it on
 * the first call and keeps it, so later edits to the file show up only after a restart.
 */
#include "app/Settings.h"

//==============================================================================
const Settings& Settings::getInstance()
{
    static const Settings settings = loadFrom (getDefaultFile());
    return settings;
}

juce::File Settings::getDefaultFile()
{
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
               .getChildFile ("Kalmora")
               .getChildFile ("settings.conf");
}

Settings Settings::parse (const juce::String& text)
{
    Settings settings;

    for (auto line : juce::StringArray::fromLines (text))
    {
        line = line.trim();

        if (line.isEmpty() || line.startsWithChar ('#') || ! line.containsChar ('='))
            continue;

        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();

        if (key == "server")            settings.serverAddress = value;
        else if (key == "search-page")  settings.searchPageAddress = value;
        else if (key == "guest-password") settings.guestPassword = value;
    }

    return settings;
}

Settings Settings::loadFrom (const juce::File& file)
{
    if (! file.existsAsFile())
        return {};

    return parse (file.loadFileAsString());
}
