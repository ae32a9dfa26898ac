#include "FaultSupport.h"
#include "../TestServer.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <iostream>

namespace kalmora::server
{

namespace
{
    void controlCluster (const char* command)
    {
        const char* ctl = std::getenv ("KALMORA_TEST_POSTGRES_CTL");
        ASSERT_NE (ctl, nullptr) << "run through scripts/with-postgres.sh";
        ASSERT_EQ (std::system ((std::string (ctl) + " " + command).c_str()), 0) << command;
    }
}

//==============================================================================
TEST (PostgresOutage, RequestsFailFastAndServiceComesBackByItself)
{
    TestDatabase database (TestDatabase::Kind::postgres);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    const auto c = server->client();
    createAccount (c, "steady");
    ASSERT_EQ (upload (c, "steady").body.substr (0, 6), "succes");

    controlCluster ("stop");
    long long slowest = 0;
    for (int i = 0; i < 10; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = i % 2 == 0 ? upload (c, "steady") : c.post ("GetTriStats.php", { { "username", "steady" } });
        slowest = std::max (slowest, millisecondsSince (start));
        EXPECT_EQ (answer.body, somethingWentWrong);
        EXPECT_EQ (answer.status, 503);
    }
    EXPECT_LT (slowest, 2000);
    // What a load balancer's health check sees.
    const HttpClient root ("http://127.0.0.1:" + std::to_string (server->port) + "/");
    const auto checked = std::chrono::steady_clock::now();
    EXPECT_EQ (root.postRaw ("healthz", "", "GET").status, 503);
    EXPECT_LT (millisecondsSince (checked), 1500);
    // The pages fail the same way, in their own words: a balancer may send the visitor elsewhere.
    const auto gallery = root.postRaw ("", "", "GET");
    EXPECT_EQ (gallery.status, 503);
    EXPECT_EQ (gallery.body, "The gallery cannot be shown just now, please try again");
    const auto play = root.postRaw ("play", "", "GET");
    EXPECT_EQ (play.status, 503);
    EXPECT_NE (play.body.find ("Something went wrong on the server, please try again"), std::string::npos);

    controlCluster ("start");
    const auto back = std::chrono::steady_clock::now();
    const bool recovered = waitUntil ([&] { return upload (c, "steady").body.substr (0, 6) == "succes"; }, std::chrono::seconds (10));
    const auto recovery = millisecondsSince (back);
    std::cout << "[figures] PostgreSQL outage: slowest answer while down " << slowest << " ms; first success "
              << recovery << " ms after the database was back\n";
    EXPECT_TRUE (recovered);
    EXPECT_LT (recovery, 2000);

    EXPECT_EQ (root.postRaw ("healthz", "", "GET").body, "ok");
    // Every kind of request works again, and nothing acknowledged was lost.
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "steady" } }).body.substr (0, 17), "succesTri\nCreated");
    EXPECT_EQ (c.post ("GetSomethingToGuess.php").body.substr (0, 6), "succes");
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (SqliteOutage, AWriterHeldOffByAnotherProcessFailsFastAndWritesResume)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    const auto c = server->client();
    createAccount (c, "steady");

    // Another program (a backup, a moderator's tool) holds the write lock for as long as it likes.
    sqlite3* other = nullptr;
    ASSERT_EQ (sqlite3_open (database.url().substr (7).c_str(), &other), SQLITE_OK);
    ASSERT_EQ (sqlite3_exec (other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);

    long long slowest = 0;
    for (int i = 0; i < 4; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = upload (c, "steady");
        slowest = std::max (slowest, millisecondsSince (start));
        EXPECT_EQ (answer.body, somethingWentWrong);
        EXPECT_EQ (answer.status, 503);
    }
    // Reads go on meanwhile.
    EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "steady" } }).body.substr (0, 17), "succesTri\nCreated");
    EXPECT_LT (slowest, 2000);

    sqlite3_exec (other, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close (other);
    const auto back = std::chrono::steady_clock::now();
    EXPECT_EQ (upload (c, "steady").body.substr (0, 6), "succes");
    std::cout << "[figures] SQLite writer held off: slowest answer " << slowest << " ms; first write after release "
              << millisecondsSince (back) << " ms\n";
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

} // namespace kalmora::server
