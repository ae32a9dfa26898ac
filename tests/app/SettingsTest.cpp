#include "app/Settings.h"
#include "net/ServerAddress.h"

#include <gtest/gtest.h>

TEST (Settings, readsKeyValueLinesAndKeepsDefaultsForTheRest)
{
    const Settings defaults;
    const auto s = Settings::parse ("# my game\n"
                                    "server = https://game.example.org:8443/\n"
                                    "unknown = 1\n"
                                    "not a setting line\n"
                                    "  search-page=https://images.example.org/  \r\n");

    EXPECT_EQ (s.serverAddress, "https://game.example.org:8443/");
    EXPECT_EQ (s.searchPageAddress, "https://images.example.org/");
    EXPECT_EQ (s.guestPassword, defaults.guestPassword);
    EXPECT_EQ (Settings::parse ("guest-password = 9a=b").guestPassword, "9a=b");
}

TEST (Settings, aMissingFileGivesTheDefaults)
{
    const auto s = Settings::loadFrom (juce::File::getCurrentWorkingDirectory().getChildFile ("does-not-exist.conf"));
    EXPECT_EQ (s.serverAddress, Settings().serverAddress);
    EXPECT_EQ (s.guestPassword.length(), 3);
}

TEST (ServerAddress, baseIsTheServerFollowedByKalmora)
{
    EXPECT_EQ (ServerAddress::fromServerAddress ("http://127.0.0.1:8080").toString (true), "http://127.0.0.1:8080/Kalmora/");
    EXPECT_EQ (ServerAddress::fromServerAddress (" https://host/ ").toString (true), "https://host/Kalmora/");
    EXPECT_EQ (ServerAddress::fromServerAddress ("http://h:1").getChildURL ("LogIn.php").toString (true),
               "http://h:1/Kalmora/LogIn.php");
}
