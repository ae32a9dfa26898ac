#include "server/settings/Settings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace kalmora::server
{

TEST (Settings, DefaultsRunALocalGame)
{
    Settings s;
    EXPECT_EQ (s.listenHost, "127.0.0.1");
    EXPECT_EQ (s.listenPort, 8080);
    EXPECT_EQ (s.version, "1.0.0");
    EXPECT_GE (s.argon2MemoryKiB, 19u * 1024);
    EXPECT_GE (s.argon2Passes, 2u);
    EXPECT_FALSE (s.guestPassword.empty());
    s.dataDir = "/srv/k";
    EXPECT_EQ (s.databaseUrl(), "sqlite:/srv/k/kalmora.db");
}

TEST (Settings, ConfigFileFirstThenFlags)
{
    const std::string path = testing::TempDir() + "kalmora-settings-test.conf";
    {
        std::ofstream out (path);
        out << "# a comment\n"
               "listen = 0.0.0.0:9000\n"
               "guestPassword = s3cret word\n"
               "argon2Passes = 3\n"
               "versionMessage = Please update, it is better\n";
    }
    Settings s;
    ASSERT_EQ (s.parseCommandLine ({ "--listen", "127.0.0.1:9100", "--config", path, "--database", "sqlite:/tmp/x.db" }), "");
    EXPECT_EQ (s.listenHost, "127.0.0.1");
    EXPECT_EQ (s.listenPort, 9100);
    EXPECT_EQ (s.guestPassword, "s3cret word");
    EXPECT_EQ (s.argon2Passes, 3u);
    EXPECT_EQ (s.versionMessage, "Please update, it is better");
    EXPECT_EQ (s.databaseUrl(), "sqlite:/tmp/x.db");
    std::remove (path.c_str());
}

TEST (Settings, RefusesWhatItCannotUse)
{
    const std::vector<std::vector<std::string>> bad = {
        { "--listen", "127.0.0.1" },
        { "--listen", "127.0.0.1:70000" },
        { "--listen" },
        { "--config", "/nonexistent/kalmora.conf" },
        { "--frobnicate", "1" },
    };
    for (const auto& args : bad)
    {
        Settings s;
        EXPECT_NE (s.parseCommandLine (args), "") << args[0];
    }
    Settings s;
    EXPECT_NE (s.set ("argon2Passes", "-1"), "");
    EXPECT_NE (s.set ("maxBodyBytes", "12abc"), "");
    EXPECT_NE (s.set ("noSuchSetting", "1"), "");
}

} // namespace kalmora::server
