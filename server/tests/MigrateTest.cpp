#include "NginxProcess.h"
#include "ScriptedGame.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/admin/DataCommands.h"
#include "server/admin/DataExport.h"
#include "server/game/PasswordHasher.h"
#include "server/game/PlayerName.h"
#include "server/storage/SqlDatabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iomanip>
#include <sstream>
#include <cstdlib>
#include <ctime>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    constexpr std::chrono::seconds timeout { 20 };

    std::vector<DataSummary::Table> summaryOf (const std::string& url)
    {
        SqlDatabase database (url, SqlDatabase::Use::read, timeout);
        return DataExport::summarise (database.connection());
    }
}

//==============================================================================
TEST (Migrate, AGameOnSqliteGoesOnOnTwoServersOnPostgres)
{
    TestDatabase sqlite (TestDatabase::Kind::sqlite);
    auto settings = TestServer::defaults();
    settings.gallerySolvesToReveal = 1;
    settings.database = sqlite.url();
    auto old = std::make_unique<TestServer> (settings);
    // Played now, so that its log-ins are still young for the new servers' clocks.
    old->clock.advance (std::chrono::seconds (std::time (nullptr) - old->clock.unixSeconds()));
    const ScriptedGame game (old->client(), sqlite.url(), sqlite.folder());
    const auto before = game.answers (old->client(), old->rootClient());
    // The operator stops the old server, so nothing is written after the copy.
    old.reset();
    const auto source = summaryOf (sqlite.url());

    // kalmora-admin migrate --to-config FILE, FILE being the new servers' own config (the password is in it).
    TestDatabase postgres (TestDatabase::Kind::postgres);
    const std::string balancerAddress = "127.0.0.9";
    const auto config = writePrivateConfig (postgres.folder(), "database = " + postgres.url() + "\ntrustedProxies = " + balancerAddress
                                                                   + "\ngallerySolvesToReveal = 1\nargon2MemoryKiB = 64\nargon2Passes = 1\n"
                                                                     "accessLog = off\nsubjectsFile = " KALMORA_SUBJECTS_FILE "\n");
    Settings configured;
    configured.database = sqlite.url();
    std::ostringstream out, err;
    ASSERT_EQ (DataCommands::migrate (configured, { {}, {}, config }, out, err), 0) << err.str();
    // Every table printed with its rows and checksum on both sides, the same.
    for (const auto& t : source)
    {
        const auto short256 = t.sha256.substr (0, 16);
        std::ostringstream expected;
        expected << std::left << std::setw (16) << t.name << std::right << std::setw (12) << t.rows << std::setw (13) << t.rows << "  "
                 << std::left << std::setw (18) << short256 << std::setw (18) << short256 << "same\n";
        EXPECT_NE (out.str().find (expected.str()), std::string::npos) << out.str();
    }
    EXPECT_NE (out.str().find ("every table's rows and checksum match"), std::string::npos) << out.str();
    EXPECT_EQ (out.str().find (postgres.url().substr (postgres.url().find (':', 13))), std::string::npos) << "the password was printed";
    EXPECT_EQ (summaryOf (sqlite.url()), source) << "the source changed";
    EXPECT_EQ (summaryOf (postgres.url()), source);

    // Two server processes on the new database behind nginx, as the README sets them up.
    std::vector<std::unique_ptr<ServerProcess>> servers;
    std::vector<int> ports;
    for (int i = 0; i < 2; ++i)
    {
        servers.push_back (std::make_unique<ServerProcess> (std::vector<std::string> { "--listen", "127.0.0.1:0", "--config", config }));
        ASSERT_GT (servers.back()->port, 0) << servers.back()->output();
        ports.push_back (servers.back()->port);
    }
    {
        NginxProcess balancer (postgres.folder(), ports, balancerAddress);
        const auto at = [&] (int port, const std::string& path) { return HttpClient ("http://127.0.0.1:" + std::to_string (port) + path); };
        const auto balanced = balancer.balancedPort();
        EXPECT_EQ (game.answers (at (balanced, "/Kalmora/"), at (balanced, "/")), before);

        const auto c = at (balancer.portOfServer (0), "/Kalmora/");
        // Players logged in before the move play on without logging in again, through either process.
        const auto last = std::stoll (game.creations.back());
        EXPECT_EQ (at (balancer.portOfServer (1), "/Kalmora/").post ("UploadTri.php", { { "username", "ada" }, { "answer", "1" },
                                                                                       { "data", sampleTri() } }).body,
                   "succes\n" + std::to_string (last + 1));
        EXPECT_EQ (guess (c, "Zoë ☂", game.creations[3], "pear").body, "succes\n0");
        for (const auto& [name, password] : game.players)
            EXPECT_EQ (c.post ("LogIn.php", { { "username", name }, { "password", password }, { "deviceid", "d" } }).body,
                       name == game.suspendedPlayer ? "This account is suspended" : "succes")
                << name;
        // The numbers go on where SQLite left off, whichever process takes the upload.
        for (int i = 0; i < 2; ++i)
        {
            const auto up = at (balancer.portOfServer ((size_t) i), "/Kalmora/")
                                .post ("UploadTri.php", { { "username", "ada" }, { "answer", "1" }, { "data", sampleTri() } });
            EXPECT_EQ (up.body, "succes\n" + std::to_string (last + 2 + i));
        }
        EXPECT_EQ (c.post ("CreateUser.php", { { "username", "newcomer" }, { "password", "fresh one" } }).body, "succes");
    }
    for (auto& s : servers)
        EXPECT_EQ (s->terminate(), 0) << s->output();
}

TEST (Migrate, IntoADatabaseOfAnOwnerWhoIsNoSuperuserWithoutWarnings)
{
    TestDatabase sqlite (TestDatabase::Kind::sqlite);
    {
        TestServer old ([&] {
            auto settings = TestServer::defaults();
            settings.database = sqlite.url();
            return settings;
        }());
        createAccount (old.client(), "owner's player");
        upload (old.client(), "owner's player");
    }
    // As the README sets it up: a role of its own that owns the database, and nothing more.
    TestDatabase admin (TestDatabase::Kind::postgres);
    const auto role = "kalmora_owner_" + std::to_string (::getpid());
    const auto base = TestDatabase::postgresBase();
    postgresQuery (base + "/postgres", "CREATE ROLE " + role + " LOGIN PASSWORD 'owner secret'");
    postgresQuery (base + "/postgres", "CREATE DATABASE " + role + " OWNER " + role);
    const auto at = base.find ('@');
    const auto url = "postgresql://" + role + ":owner%20secret@" + base.substr (at + 1) + "/" + role;
    ASSERT_EQ (postgresQuery (url, "SELECT rolsuper FROM pg_roles WHERE rolname = current_user"), "f");

    // The real program, so that whatever PostgreSQL's notices print reaches its output.
    const auto source = writePrivateConfig (sqlite.folder(), "database = " + sqlite.url() + "\n");
    const auto target = writePrivateConfig (admin.folder(), "database = " + url + "\n");
    const auto printed = admin.folder() + "/printed";
    const auto status = std::system ((std::string (KALMORA_ADMIN_EXECUTABLE) + " --config " + source + " migrate --to-config " + target
                                      + " > " + printed + " 2>&1").c_str());
    std::ifstream in (printed);
    const std::string output { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
    EXPECT_EQ (status, 0) << output;
    EXPECT_NE (output.find ("every table's rows and checksum match"), std::string::npos) << output;
    EXPECT_EQ (output.find ("WARNING"), std::string::npos) << output;
    EXPECT_EQ (postgresQuery (url, "SELECT count(*) FROM creations"), "1");
    // The game's own tables were analyzed all the same (the statistics reach the view once the program's session ended).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (postgresQuery (url, "SELECT last_analyze FROM pg_stat_user_tables WHERE relname = 'creations'").empty()
           && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    EXPECT_NE (postgresQuery (url, "SELECT last_analyze FROM pg_stat_user_tables WHERE relname = 'creations'"), "");

    postgresQuery (base + "/postgres", "DROP DATABASE " + role);
    postgresQuery (base + "/postgres", "DROP ROLE " + role);
}

TEST (Migrate, TheTargetsPasswordComesFromAFileNeverFromTheCommandLine)
{
    TestDatabase sqlite (TestDatabase::Kind::sqlite);
    SqlDatabase (sqlite.url(), SqlDatabase::Use::fill, timeout);
    sqlite.execute ("INSERT INTO users (id, name, password_hash, created_at) VALUES (7, 'seven', '" + PasswordHasher (64, 1).hash ("seven's")
                    + "', 0)");
    Settings configured;
    configured.database = sqlite.url();

    // postgresql://kalmora:PASSWORD@HOST:PORT/DB split into the address and the password.
    TestDatabase postgres (TestDatabase::Kind::postgres);
    const auto url = postgres.url();
    const auto colon = url.find (':', 13), at = url.find ('@');
    const auto withoutPassword = url.substr (0, colon) + url.substr (at);
    const auto password = url.substr (colon + 1, at - colon - 1);

    std::ostringstream out, err;
    EXPECT_EQ (DataCommands::migrate (configured, { url, {}, {} }, out, err), 2);
    EXPECT_NE (err.str().find ("--password-file"), std::string::npos) << err.str();
    EXPECT_EQ (postgresQuery (url, "SELECT count(*) FROM pg_tables WHERE tablename = 'users'"), "0") << "the target was touched";

    const auto passwordFile = postgres.folder() + "/password";
    std::ofstream (passwordFile) << password << "\n";
    ::chmod (passwordFile.c_str(), 0644);
    EXPECT_EQ (DataCommands::migrate (configured, { withoutPassword, passwordFile, {} }, out, err), 1);
    EXPECT_NE (err.str().find ("may be read by other users"), std::string::npos) << err.str();

    ::chmod (passwordFile.c_str(), 0600);
    ASSERT_EQ (DataCommands::migrate (configured, { withoutPassword, passwordFile, {} }, out, err), 0) << err.str();
    EXPECT_EQ (postgres.query ("SELECT name FROM users WHERE id = 7"), "seven");
    // The player written in without a look-alike key got one, as the server would have given it.
    EXPECT_EQ (postgres.query ("SELECT skeleton FROM users WHERE id = 7"), PlayerName::skeleton ("seven"));
    EXPECT_NE (out.str().find ("same but for look-alike keys\n"), std::string::npos) << out.str();
    EXPECT_NE (out.str().find ("1 players' look-alike keys were made anew by this version's rules\n"), std::string::npos) << out.str();
    // The sequence goes on after the highest number: the next account is number 8.
    EXPECT_EQ (postgres.query ("SELECT nextval(pg_get_serial_sequence('users', 'id'))"), "8");

    // A second move into the same database is refused and changes nothing.
    EXPECT_EQ (DataCommands::migrate (configured, { withoutPassword, passwordFile, {} }, out, err), 1);
    EXPECT_NE (err.str().find ("the database is not empty"), std::string::npos) << err.str();
    EXPECT_EQ (postgres.query ("SELECT count(*) FROM users"), "1");
}

} // namespace kalmora::server
