/*
 * Checks how settings text is parsed, what a missing file gives, and how the server setting
 * becomes the base address of requests. Parsing and address building are separate steps: the
 * parser keeps the address as written, and ServerAddress trims it and adds the folder where it is
 * not yet the last part.
 */
#include "app/Settings.h"
#include "net/ServerAddress.h"

#include <gtest/gtest.h>

TEST (Settings, readsKeyValueLinesAndKeepsDefaultsForTheRest)
{
    const Settings defaults;
    // One text mixes valid lines with a comment, an unknown key, a line without an equals sign,
    // and spaces and a carriage return around a value. None of these may disturb the valid lines.
    const auto s = Settings::parse ("# my game\n"
                                    "server = https://game.example.org:8443/\n"
                                    "unknown = 1\n"
                                    "not a setting line\n"
                                    "  search-page=https://images.example.org/  \r\n");

    EXPECT_EQ (s.serverAddress, "https://game.example.org:8443/");
    EXPECT_EQ (s.searchPageAddress, "https://images.example.org/");
    EXPECT_EQ (s.guestPassword, defaults.guestPassword);
    // Only the first equals sign splits the line, so a value may contain one itself: the key is
    // guest-password and the value 9a=b.
    EXPECT_EQ (Settings::parse ("guest-password = 9a=b").guestPassword, "9a=b");
}

TEST (Settings, aMissingFileGivesTheDefaults)
{
    const auto s = Settings::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile ("does-not-exist.conf"));
    EXPECT_EQ (s.serverAddress, Settings().serverAddress);
    EXPECT_EQ (s.guestPassword.length(), 3);
}

TEST (ServerAddress, baseIsTheServerFollowedByKalmoraOnce)
{
    // The setting as players write it: the server alone, or the address every request shows, with its folder.
    const std::vector<std::pair<const char*, const char*>> cases {
        { "http://127.0.0.1:8080", "http://127.0.0.1:8080/Kalmora/" },
        { " https://host/ ", "https://host/Kalmora/" },
        { "http://127.0.0.1:8080/Kalmora/", "http://127.0.0.1:8080/Kalmora/" },
        { "http://127.0.0.1:8080/Kalmora", "http://127.0.0.1:8080/Kalmora/" },
        { "https://game.example.org/Kalmora//", "https://game.example.org/Kalmora/" },
        { "https://game.example.org/games/Kalmora/", "https://game.example.org/games/Kalmora/" },
        // Only the folder itself: a host or folder that merely ends in the name stays.
        { "https://game.example.org/myKalmora", "https://game.example.org/myKalmora/Kalmora/" },
        { "https://kalmora.example.org", "https://kalmora.example.org/Kalmora/" },
    };
    for (const auto& [setting, base] : cases)
        EXPECT_EQ (ServerAddress::fromServerAddress (setting).toString (true), base) << setting;

    // The base ends in a slash, and joining a script name must not double it.
    EXPECT_EQ (ServerAddress::fromServerAddress ("http://h:1/Kalmora/").getChildURL ("LogIn.php").toString (true),
               "http://h:1/Kalmora/LogIn.php");
}
