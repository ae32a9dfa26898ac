#include "NginxProcess.h"
#include "ServerProcess.h"
#include "TestServer.h"
#include "server/game/StarterPack.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    /** nginx's own address towards the servers: the one address they trust for X-Forwarded-For. */
    const std::string balancerAddress = "127.0.0.9";

    /** Two kalmora-server processes on one fresh PostgreSQL database, behind nginx. */
    class TwoProcesses : public testing::Test
    {
    protected:
        void SetUp() override
        {
            database = std::make_unique<TestDatabase> (TestDatabase::Kind::postgres);
            // The database address carries the password: it goes in a private config file, not on the command line.
            const auto config = writePrivateConfig (database->folder(),
                                                    "database = " + database->url() + "\n"
                                                    "trustedProxies = " + balancerAddress + "\n"
                                                    "argon2MemoryKiB = 64\nargon2Passes = 1\nmaxFailuresPerNameAndAddress = 3\n"
                                                    "accessLog = off\nsubjectsFile = " KALMORA_SUBJECTS_FILE "\n"
                                                    "starterPack =\n");
            std::vector<int> ports;
            for (int i = 0; i < 2; ++i)
            {
                servers.push_back (std::make_unique<ServerProcess> (std::vector<std::string> { "--listen", "127.0.0.1:0", "--config", config }));
                ASSERT_GT (servers.back()->port, 0) << servers.back()->output();
                ports.push_back (servers.back()->port);
            }
            balancer = std::make_unique<NginxProcess> (database->folder(), ports, balancerAddress);
        }

        void TearDown() override
        {
            balancer.reset();
            for (auto& s : servers)
                EXPECT_EQ (s->terminate(), 0) << s->output();
            servers.clear();
            database.reset();
        }

        /** A player at `address` reaching the servers through nginx: all of them, or only server `only`. */
        HttpClient client (const std::string& address, int only = -1) const
        {
            const auto port = only < 0 ? balancer->balancedPort() : balancer->portOfServer ((size_t) only);
            return HttpClient ("http://127.0.0.1:" + std::to_string (port) + "/Kalmora/", address);
        }

        std::int64_t count (const std::string& table) { return database->count (table); }

        std::unique_ptr<TestDatabase> database;
        std::vector<std::unique_ptr<ServerProcess>> servers;
        std::unique_ptr<NginxProcess> balancer;
    };
}

//==============================================================================
TEST (StarterPackOnPostgres, TwoProcessesStartedTogetherAddItOnce)
{
    // Processes meet at the empty database only by chance (StarterPack.StoragesAddingItAtTheSameMomentAddItOnce
    // makes them meet); this is the whole start of two real ones, with the installed pack found beside the
    // executable's subject list.
    const auto size = std::to_string (StarterPack::readManifest (KALMORA_STARTER_PACK).size());
    TestDatabase database (TestDatabase::Kind::postgres);
    const auto config = writePrivateConfig (database.folder(), "database = " + database.url() + "\n"
                                                               "argon2MemoryKiB = 64\nargon2Passes = 1\naccessLog = off\n");
    std::unique_ptr<ServerProcess> servers[2];
    {
        std::vector<std::thread> starting;
        for (auto& server : servers)
            starting.emplace_back ([&server, &config] {
                server = std::make_unique<ServerProcess> (std::vector<std::string> { "--listen", "127.0.0.1:0", "--config", config });
            });
        for (auto& t : starting)
            t.join();
    }
    for (auto& server : servers)
    {
        ASSERT_GT (server->port, 0) << server->output();
        EXPECT_EQ (line (server->client().post ("GetSomethingToGuess.php").body, 2), "Kalmora");
    }
    EXPECT_EQ (database.query ("SELECT count(*) FROM creations"), size);
    EXPECT_EQ (database.query ("SELECT count(*) FROM users WHERE name = 'Kalmora'"), "1");
    EXPECT_EQ (database.query ("SELECT tri_created FROM users WHERE name = 'Kalmora'"), size);
    for (auto& server : servers)
        server->signal (SIGTERM);
    for (auto& server : servers)
        EXPECT_EQ (server->wait(), 0) << server->output();
}

TEST_F (TwoProcesses, OnePlayerAcrossBothProcessesBehindTheBalancer)
{
    const auto a = client ("127.0.0.1", 0);
    const auto b = client ("127.0.0.1", 1);

    createAccount (a, "walker");
    const auto up = b.post ("UploadTri.php", { { "username", "walker" }, { "answer", "1" }, { "data", sampleTri() } });
    ASSERT_EQ (line (up.body, 0), "succes") << up.body;
    const auto id = line (up.body, 1);

    // Guessed through the process that has never seen the creation, then picked there.
    createAccount (b, "runner");
    EXPECT_EQ (a.post ("TakeAGuess.php", { { "username", "runner" }, { "answer", " APPLE" }, { "tri", id }, { "timespent", "9" },
                                           { "hints", "0" }, { "tries", "0" } })
                   .body,
               "succes\n1");
    EXPECT_EQ (a.post ("GetSomethingToGuess.php").body, "succes\n" + id + "\nwalker\n" + sampleTri());
    EXPECT_EQ (b.post ("GetTriStats.php", { { "username", "walker" } }).body, "succesTri\nCreated: 1\nSolved: 1\nAvg Time: 9");

    // Another player's address, as the balancer reports it, cannot act for walker: not directly, and not
    // by writing walker's address into X-Forwarded-For itself.
    const auto other = client ("127.0.0.2", 1);
    const auto upload = HttpClient::Fields { { "username", "walker" }, { "answer", "1" }, { "data", sampleTri() } };
    EXPECT_EQ (other.post ("UploadTri.php", upload).body, "Please log in first");
    EXPECT_EQ (other.withHeaders ({ "X-Forwarded-For: 127.0.0.1" }).post ("UploadTri.php", upload).body, "Please log in first");
    EXPECT_EQ (count ("creations"), 1);

    // Logging out through one process ends the log-in for the other as well.
    EXPECT_EQ (b.post ("LogOut.php", { { "username", "walker" }, { "deviceid", "d" } }).body, "succes");
    EXPECT_EQ (a.post ("UploadTri.php", { { "username", "walker" }, { "answer", "1" }, { "data", sampleTri() } }).body,
               "Please log in first");
}

TEST_F (TwoProcesses, AHandOutThroughOneRanksTheSolveThroughTheOther)
{
    const auto maker = client ("127.0.0.1", 0);
    createAccount (maker, "maker");
    const auto up = maker.post ("UploadTri.php", { { "username", "maker" }, { "answer", "1" }, { "data", sampleTri() } });
    ASSERT_EQ (line (up.body, 0), "succes") << up.body;
    const auto id = line (up.body, 1);

    const auto a = client ("127.0.0.3", 0);
    const auto b = client ("127.0.0.3", 1);
    createAccount (a, "solver");
    ASSERT_EQ (line (a.post ("GetSomethingToGuess.php").body, 1), id);
    // The picking process writes its hand-outs a moment later.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (database->query ("SELECT count(*) FROM handouts WHERE creation_id = " + id) != "1")
    {
        ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the hand-out was never written";
        std::this_thread::yield();
    }
    EXPECT_EQ (b.post ("TakeAGuess.php", { { "username", "solver" }, { "answer", "apple" }, { "tri", id }, { "timespent", "0" },
                                           { "hints", "0" }, { "tries", "0" } })
                   .body,
               "succes\n1");
    EXPECT_EQ (database->query ("SELECT ranked_solves FROM users WHERE name = 'solver'"), "1");
}

TEST_F (TwoProcesses, ThrottlingCountsFailuresFromBoth)
{
    const auto a = client ("127.0.0.1", 0);
    const auto b = client ("127.0.0.1", 1);
    createAccount (a, "target", "right-one");
    const auto attempt = [] (const HttpClient& c, const std::string& password) {
        return c.post ("LogIn.php", { { "username", "target" }, { "password", password }, { "deviceid", "d" } }).body;
    };
    EXPECT_EQ (attempt (a, "wrong"), "Wrong username or password");
    EXPECT_EQ (attempt (b, "wrong"), "Wrong username or password");
    EXPECT_EQ (attempt (a, "wrong"), "Wrong username or password");
    EXPECT_EQ (attempt (b, "right-one"), "Too many attempts, try again in a minute");
    // The balancer's own address is not the one counted: the player's next door is not refused.
    EXPECT_EQ (attempt (client ("127.0.0.2", 0), "right-one"), "succes");
}

TEST_F (TwoProcesses, ConcurrentPlayersOnBothLoseNothing)
{
    constexpr int players = 10, rounds = 6;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int p = 0; p < players; ++p)
    {
        threads.emplace_back ([&, p] {
            try
            {
                const auto name = "p" + std::to_string (p);
                const auto address = "127.0.1." + std::to_string (p + 1);
                const auto first = client (address, p % 2);
                const auto second = client (address, (p + 1) % 2);
                if (first.post ("CreateUser.php", { { "username", name }, { "password", "pw-" + name } }).body != "succes")
                    ++failures;
                for (int r = 0; r < rounds; ++r)
                {
                    const auto& c = (r % 2 == 0) ? first : second;
                    const auto up = c.post ("UploadTri.php", { { "username", name }, { "answer", "2" }, { "data", sampleTri() } });
                    if (line (up.body, 0) != "succes")
                        ++failures;
                    // Picking and guessing through the balancer, which spreads them over both.
                    const auto other = client (address);
                    const auto pick = other.post ("GetSomethingToGuess.php").body;
                    const auto verdict = other.post ("TakeAGuess.php", { { "username", name }, { "answer", "banana" }, { "tri", line (pick, 1) },
                                                                         { "timespent", "4" }, { "hints", "0" }, { "tries", "0" } });
                    if (line (verdict.body, 0) != "succes")
                        ++failures;
                }
            }
            catch (...)
            {
                ++failures;
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ (failures.load(), 0);
    EXPECT_EQ (count ("users"), 1 + players);
    EXPECT_EQ (count ("creations"), players * rounds);
    EXPECT_EQ (count ("guesses"), players * rounds);
    EXPECT_EQ (std::stoll (database->query ("SELECT sum(tri_created) FROM users")), players * rounds);
    // Every creation is of subject 2 ("banana" in the shipped list) and guessed "banana": each player's first right
    // guess on someone else's creation counts, and the two counters agree.
    EXPECT_EQ (database->query ("SELECT sum(guesses_solved) = sum(tri_solved) FROM users"), "t");
}

TEST_F (TwoProcesses, AModeratorsChangesHoldInBothProcessesAtOnce)
{
    const auto a = client ("127.0.0.1", 0);
    const auto b = client ("127.0.0.1", 1);
    createAccount (a, "spammer", "spam spam");
    createAccount (b, "honest");
    const auto up = b.post ("UploadTri.php", { { "username", "spammer" }, { "answer", "1" }, { "data", sampleTri() } });
    ASSERT_EQ (line (up.body, 0), "succes") << up.body;
    const auto honest = b.post ("UploadTri.php", { { "username", "honest" }, { "answer", "1" }, { "data", sampleTri() } });
    const auto honestId = line (honest.body, 1);

    // The real tool, run as an operator would, on the same database the running servers use.
    const auto config = database->folder() + "/server.conf";
    const auto run = [&] (const std::string& arguments) {
        return std::system ((std::string (KALMORA_ADMIN_EXECUTABLE) + " --config " + config + " " + arguments + " > /dev/null").c_str());
    };
    ASSERT_EQ (run ("suspend spammer"), 0);
    ASSERT_EQ (run ("hide-creation " + honestId), 0);

    for (const auto* c : { &a, &b })
    {
        EXPECT_EQ (c->post ("UploadTri.php", { { "username", "spammer" }, { "answer", "1" }, { "data", sampleTri() } }).body,
                   "Please log in first");
        EXPECT_EQ (c->post ("LogIn.php", { { "username", "spammer" }, { "password", "spam spam" }, { "deviceid", "d" } }).body,
                   "This account is suspended");
        // Both creations are out of the game: the spammer's while suspended, the other one hidden.
        EXPECT_EQ (c->post ("GetSomethingToGuess.php").body, "Nothing to guess yet");
        EXPECT_EQ (c->post ("TakeAGuess.php", { { "username", "honest" }, { "answer", "apple" }, { "tri", honestId },
                                                { "timespent", "3" }, { "hints", "0" }, { "tries", "0" } }).body,
                   "Unknown creation");
    }
    EXPECT_EQ (database->query ("SELECT count(*) FROM moderation_log"), "2");
}

} // namespace kalmora::server
