/*
 * Checks how Settings takes its values from defaults, a config file, command-line flags and set(),
 * where an empty string means success and other text is the error. The later tests go through
 * Settings::declarations(), whose show() turns a setting back into text, so what was parsed can be
 * compared without naming a field. The last one also holds the README's table to what
 * markdownTable() generates.
 */
#include "server/settings/Settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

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
    // databaseUrl() is worked out from dataDir when no database is given, so changing the folder
    // moves the file with it.
    s.dataDir = "/srv/k";
    EXPECT_EQ (s.databaseUrl(), "sqlite:/srv/k/kalmora.db");
}

// --listen stands before --config in the arguments and still wins: the port is 9100, not the
// file's 9000. Settings without a flag, such as argon2Passes, keep the file's value, and spaces
// and commas inside a value survive.
TEST (Settings, ConfigFileFirstThenFlags)
{
    // The inner scope closes the stream, so the file is complete on disk before it is parsed.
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
    // An address without a port, a port above 65535, a flag without its value, a file that cannot
    // be opened and an unknown flag.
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
    // A plain unsigned conversion such as strtoul would accept both numbers, wrapping "-1" to a
    // huge value and reading "12abc" as 12.
    EXPECT_NE (s.set ("argon2Passes", "-1"), "");
    EXPECT_NE (s.set ("maxBodyBytes", "12abc"), "");
    EXPECT_NE (s.set ("noSuchSetting", "1"), "");
}

TEST (Settings, CommandLineFormsAndTheirErrors)
{
    const struct
    {
        std::vector<std::string> args;
        std::string error, key, shown;
        // Only the last row expects one: a database URL with a password in it is accepted as a
        // flag, with a warning.
        size_t warnings = 0;
    } cases[] = {
        { { "--listen=127.0.0.1:9200" }, "", "listen", "127.0.0.1:9200" },
        { { "--listen", "127.0.0.1:1", "--listen=127.0.0.1:2" }, "", "listen", "127.0.0.1:2" },
        // A value may start with '-', given either way.
        { { "--access-log", "-" }, "", "accessLog", "-" },
        { { "--access-log=-off" }, "", "accessLog", "-off" },
        { { "--database", "-odd.db" }, "", "database", "-odd.db" },
        // "--flag=" is an empty value, not a request for the next argument.
        { { "--metrics-listen", "127.0.0.1:9300", "--metrics-listen=" }, "", "metricsListen", "" },
        // After "--" nothing is an option, and the server takes nothing else.
        { { "--listen", "127.0.0.1:9200", "--" }, "", "listen", "127.0.0.1:9200" },
        { { "--", "--listen", "127.0.0.1:9200" }, "unknown argument --listen", "", "" },
        { { "--listen", "127.0.0.1:9200", "--", "--" }, "unknown argument --", "", "" },
        { { "--frobnicate=1" }, "unknown argument --frobnicate=1", "", "" },
        { { "stray", "--listen", "127.0.0.1:9200" }, "unknown argument stray", "", "" },
        { { "--listen" }, "--listen needs a value", "", "" },
        { { "--listen", "127.0.0.1:9200", "--data-dir" }, "--data-dir needs a value", "", "" },
        { { "--config" }, "--config needs a file", "", "" },
        { { "--database", "postgresql://k:pw@db/k" }, "", "database", "postgresql://k:pw@db/k", 1 },
    };
    for (const auto& c : cases)
    {
        Settings s;
        EXPECT_EQ (s.parseCommandLine (c.args), c.error) << c.args[0];
        EXPECT_EQ (s.warnings.size(), c.warnings) << c.args[0];
        // Rows that expect an error name no key, as there is no resulting value to compare.
        if (c.key.empty())
            continue;
        const auto d = std::find_if (Settings::declarations().begin(), Settings::declarations().end(),
                                     [&] (const Settings::Declaration& each) { return each.key == c.key; });
        ASSERT_NE (d, Settings::declarations().end()) << c.key;
        EXPECT_EQ (d->show (s), c.shown) << c.args[0];
    }
}

TEST (Settings, EachDeclaredOnceWithItsReadmeRow)
{
    std::vector<std::string> keys;
    for (const auto& d : Settings::declarations())
    {
        EXPECT_EQ (std::count (keys.begin(), keys.end(), d.key), 0) << d.key;
        keys.push_back (d.key);
        EXPECT_FALSE (d.help.empty()) << d.key;
        // What the default shows, read back, is the default.
        Settings s;
        const auto shown = d.show (Settings());
        // These two keys must accept an empty value. Another setting shown as empty is not set at
        // all, and the check below then compares two defaults.
        if (! shown.empty() || d.key == "metricsListen" || d.key == "publicUrl")
        {
            EXPECT_EQ (s.set (d.key, shown), "") << d.key << " = " << shown;
        }
        EXPECT_EQ (d.show (s), shown) << d.key;
    }

    std::ifstream in (KALMORA_SERVER_README);
    ASSERT_TRUE (in) << KALMORA_SERVER_README;
    std::stringstream readme;
    readme << in.rdbuf();
    const std::string text = readme.str();
    const std::string start = "SettingsTest fails when they differ. -->\n", end = "<!-- end of the settings table -->";
    const auto from = text.find (start), to = text.find (end);
    ASSERT_NE (from, std::string::npos);
    ASSERT_NE (to, std::string::npos);
    // Takes what lies strictly between the markers. With the 41-character start at 100 and the end
    // at 500, that is 359 characters from position 141.
    EXPECT_EQ (text.substr (from + start.size(), to - from - start.size()), Settings::markdownTable())
        << "server/README.md's settings table should read:\n" << Settings::markdownTable();
}

} // namespace kalmora::server
