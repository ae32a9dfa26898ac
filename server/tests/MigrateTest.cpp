#include "NginxProcess.h"
#include "ScriptedGame.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/admin/DataExport.h"
#include "server/admin/DataMigration.h"
#include "server/storage/SqlDatabase.h"

#include <gtest/gtest.h>

#include <iostream>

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
    const ScriptedGame game (old->client(), sqlite.url(), sqlite.folder());
    const auto before = game.answers (old->client(), old->rootClient());
    // The operator stops the old server, so nothing is written after the copy.
    old.reset();
    const auto source = summaryOf (sqlite.url());

    TestDatabase postgres (TestDatabase::Kind::postgres);
    DataMigration::Result moved;
    {
        SqlDatabase from (sqlite.url(), SqlDatabase::Use::read, timeout);
        SqlDatabase to (postgres.url(), SqlDatabase::Use::fill, timeout);
        moved = DataMigration::run (from.connection(), to.connection());
    }
    EXPECT_TRUE (moved.same());
    ASSERT_EQ (moved.tables.size(), source.size());
    for (size_t i = 0; i < source.size(); ++i)
    {
        EXPECT_EQ (moved.tables[i].table, source[i].name);
        EXPECT_EQ (moved.tables[i].targetRows, source[i].rows) << source[i].name;
        EXPECT_EQ (moved.tables[i].targetSha256, source[i].sha256) << source[i].name;
    }
    EXPECT_EQ (summaryOf (sqlite.url()), source) << "the source changed";

    // Two server processes on the new database behind nginx, as the README sets them up.
    const std::string balancerAddress = "127.0.0.9";
    const auto config = writePrivateConfig (postgres.folder(), "database = " + postgres.url() + "\ntrustedProxies = " + balancerAddress
                                                                   + "\ngallerySolvesToReveal = 1\nargon2MemoryKiB = 64\nargon2Passes = 1\n"
                                                                     "accessLog = off\nsubjectsFile = " KALMORA_SUBJECTS_FILE "\n");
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
        for (const auto& [name, password] : game.players)
            EXPECT_EQ (c.post ("LogIn.php", { { "username", name }, { "password", password }, { "deviceid", "d" } }).body,
                       name == game.suspendedPlayer ? "This account is suspended" : "succes")
                << name;
        // The numbers go on where SQLite left off, whichever process takes the upload.
        const auto last = std::stoll (game.creations.back());
        for (int i = 0; i < 2; ++i)
        {
            const auto up = at (balancer.portOfServer ((size_t) i), "/Kalmora/")
                                .post ("UploadTri.php", { { "username", "ada" }, { "answer", "1" }, { "data", sampleTri() } });
            EXPECT_EQ (up.body, "succes\n" + std::to_string (last + 1 + i));
        }
        EXPECT_EQ (c.post ("CreateUser.php", { { "username", "newcomer" }, { "password", "fresh one" } }).body, "succes");
    }
    for (auto& s : servers)
        EXPECT_EQ (s->terminate(), 0) << s->output();
}
