#include "ServerProcess.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <unistd.h>

namespace
{
    /** Two kalmora-server processes on one fresh PostgreSQL database. */
    class TwoProcesses : public testing::Test
    {
    protected:
        void SetUp() override
        {
            database = std::make_unique<TestDatabase> (TestDatabase::Kind::postgres);
            // The database address carries the password: it goes in a private config file, not on the command line.
            const auto config = writePrivateConfig (database->folder(),
                                                    "database = " + database->url() + "\n"
                                                    "argon2MemoryKiB = 64\nargon2Passes = 1\nmaxFailuresPerName = 3\n"
                                                    "accessLog = off\nsubjectsFile = " KALMORA_SUBJECTS_FILE "\n");
            for (int i = 0; i < 2; ++i)
            {
                servers.push_back (std::make_unique<ServerProcess> (std::vector<std::string> { "--listen", "127.0.0.1:0", "--config", config }));
                ASSERT_GT (servers.back()->port, 0) << servers.back()->output();
            }
        }

        void TearDown() override
        {
            for (auto& s : servers)
                EXPECT_EQ (s->terminate(), 0);
            servers.clear();
            database.reset();
        }

        std::int64_t count (const std::string& table) { return database->count (table); }

        std::unique_ptr<TestDatabase> database;
        std::vector<std::unique_ptr<ServerProcess>> servers;
    };

    std::string line (const std::string& text, int index)
    {
        size_t start = 0;
        for (int i = 0; i < index && start != std::string::npos; ++i)
            start = text.find ('\n', start) == std::string::npos ? std::string::npos : text.find ('\n', start) + 1;
        return start == std::string::npos ? "" : text.substr (start, text.find ('\n', start) - start);
    }
}

//==============================================================================
TEST_F (TwoProcesses, OnePlayerAcrossBothProcesses)
{
    const auto a = servers[0]->client();
    const auto b = servers[1]->client();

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

    // Logging out through one process ends the log-in for the other as well.
    EXPECT_EQ (b.post ("LogOut.php", { { "username", "walker" }, { "deviceid", "d" } }).body, "succes");
    EXPECT_EQ (a.post ("UploadTri.php", { { "username", "walker" }, { "answer", "1" }, { "data", sampleTri() } }).body,
               "Please log in first");
}

TEST_F (TwoProcesses, ThrottlingCountsFailuresFromBoth)
{
    const auto a = servers[0]->client();
    const auto b = servers[1]->client();
    createAccount (a, "target", "right-one");
    const auto attempt = [] (const HttpClient& c, const std::string& password) {
        return c.post ("LogIn.php", { { "username", "target" }, { "password", password }, { "deviceid", "d" } }).body;
    };
    EXPECT_EQ (attempt (a, "wrong"), "Wrong username or password");
    EXPECT_EQ (attempt (b, "wrong"), "Wrong username or password");
    EXPECT_EQ (attempt (a, "wrong"), "Wrong username or password");
    EXPECT_EQ (attempt (b, "right-one"), "Too many attempts, try again in a minute");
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
                const auto first = servers[(size_t) p % 2]->client();
                const auto second = servers[(size_t) (p + 1) % 2]->client();
                if (first.post ("CreateUser.php", { { "username", name }, { "password", "pw-" + name } }).body != "succes")
                    ++failures;
                for (int r = 0; r < rounds; ++r)
                {
                    const auto& c = (r % 2 == 0) ? first : second;
                    const auto up = c.post ("UploadTri.php", { { "username", name }, { "answer", "2" }, { "data", sampleTri() } });
                    if (line (up.body, 0) != "succes")
                        ++failures;
                    const auto& other = (r % 2 == 0) ? second : first;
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
