/*
 * Six client threads upload, guess and log in against a server process that is killed in the
 * middle of the work, and a second server is then started on the same database. The threads count
 * only what was answered with success, under one mutex, and those counts are compared with the
 * stored rows once the threads have been joined. The test runs once for SQLite and once for
 * PostgreSQL.
 */
#include "FaultSupport.h"
#include "../TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <mutex>
#include <set>
#include <thread>

namespace kalmora::server
{

namespace
{
    // The parameter picks the database kind, so the same test body serves both.
    class Crash : public testing::TestWithParam<TestDatabase::Kind>
    {
    };
}

//==============================================================================
TEST_P (Crash, KillNineUnderLoadLosesNothingThatWasAcknowledged)
{
    TestDatabase database (GetParam());
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();

    constexpr int players = 6;
    for (int p = 0; p < players; ++p)
        createAccount (server->client(), "crash " + std::to_string (p), "password " + std::to_string (p));

    // Acknowledged means the client read a success answer.
    std::mutex lock;
    std::set<std::int64_t> creations;
    // Plain integers guarded by the mutex, like the set above. After the join they are read
    // without it, since no other thread is left to change them.
    std::int64_t guesses = 0, logIns = 0;
    std::atomic<bool> crashed { false };
    std::vector<std::thread> load;
    for (int p = 0; p < players; ++p)
    {
        load.emplace_back ([&, p] {
            const auto client = server->client();
            const auto name = "crash " + std::to_string (p);
            for (int round = 0; ! crashed; ++round)
            {
                // The try sits inside the loop because an exception leaving a thread's function
                // would end the test program. Requests that fail between the kill and the flag are
                // swallowed here, and the loop goes round until the flag is set.
                try
                {
                    // Subject 1 is "apple": guessing "apple" solves any creation of this test.
                    const auto up = client.post ("UploadTri.php", { { "username", name }, { "answer", "1" }, { "data", sampleTri() } });
                    if (line (up.body, 0) == "succes")
                    {
                        std::lock_guard<std::mutex> guard (lock);
                        creations.insert (std::stoll (line (up.body, 1)));
                    }
                    const auto pick = client.post ("GetSomethingToGuess.php");
                    if (line (pick.body, 0) == "succes")
                    {
                        const auto verdict = client.post ("TakeAGuess.php", { { "username", name }, { "answer", round % 2 ? "apple" : "pear" },
                                                                              { "tri", line (pick.body, 1) }, { "timespent", "3" },
                                                                              { "hints", "0" }, { "tries", "0" } });
                        if (line (verdict.body, 0) == "succes")
                        {
                            std::lock_guard<std::mutex> guard (lock);
                            ++guesses;
                        }
                    }
                    // Rounds 0, 5, 10 and so on also log in, which adds another kind of request to
                    // the load.
                    if (round % 5 == 0
                        && client.post ("LogIn.php", { { "username", name }, { "password", "password " + std::to_string (p) },
                                                       { "deviceid", "device" } }).body == "succes")
                    {
                        std::lock_guard<std::mutex> guard (lock);
                        ++logIns;
                    }
                }
                catch (const std::exception&)
                {
                    // The server is gone: what was not answered was not acknowledged.
                }
            }
        });
    }

    // Both counts must reach 150, so the kill falls into a load that has been storing uploads as
    // well as guesses.
    const bool loaded = waitUntil ([&] {
        std::lock_guard<std::mutex> guard (lock);
        return creations.size() >= 150 && guesses >= 150;
    }, std::chrono::seconds (60));
    // The kill comes before the flag, so the threads are still sending when the process dies. The
    // other way round they could finish their requests first, and nothing would be interrupted.
    server->crash();
    crashed = true;
    for (auto& t : load)
        t.join();
    ASSERT_TRUE (loaded) << "the load did not get going";

    // Opens the database just as the killed server left it; a port above 0 shows that the new
    // server came up on it.
    auto restarted = startServer (database);
    ASSERT_GT (restarted->port, 0) << restarted->output();

    std::string ids;
    for (const auto id : creations)
        ids += (ids.empty() ? "" : ",") + std::to_string (id);
    const auto storedAcknowledged = std::stoll (database.query ("SELECT count(*) FROM creations WHERE id IN (" + ids + ")"));
    const auto storedCreations = database.count ("creations");
    const auto storedGuesses = database.count ("guesses");
    std::cout << "[figures] " << (GetParam() == TestDatabase::Kind::sqlite ? "SQLite" : "PostgreSQL") << ": uploads acknowledged "
              << creations.size() << ", stored " << storedAcknowledged << " of them (" << storedCreations << " in all); guesses acknowledged "
              << guesses << ", stored " << storedGuesses << "; log-ins acknowledged " << logIns << "\n";
    EXPECT_EQ (storedAcknowledged, (std::int64_t) creations.size());
    // A guess can be stored although its answer was lost in the crash, so more rows than
    // acknowledged guesses are fine and fewer are a loss. For uploads the comparison is exact,
    // because it looks up the acknowledged ids alone.
    EXPECT_GE (storedGuesses, guesses);

    // The counters kept in the players' rows agree with the rows they count.
    EXPECT_EQ (database.query ("SELECT count(*) FROM users u WHERE tri_created <> "
                               "(SELECT count(*) FROM creations c WHERE c.user_id = u.id)"), "0");
    EXPECT_EQ (database.query ("SELECT count(*) FROM users u WHERE guesses_solved <> "
                               "(SELECT count(*) FROM solves s WHERE s.user_id = u.id)"), "0");
    // Counts the players whose counter is wrong, so "0" means none. tri_solved belongs to the
    // maker of a creation, hence the join through creations, while guesses_solved above belongs to
    // the player who solved it.
    EXPECT_EQ (database.query ("SELECT count(*) FROM users u WHERE tri_solved <> (SELECT count(*) FROM solves s "
                               "JOIN creations c ON c.id = s.creation_id WHERE c.user_id = u.id)"), "0");
    if (GetParam() == TestDatabase::Kind::sqlite)
    {
        EXPECT_EQ (database.query ("PRAGMA integrity_check"), "ok");
    }

    // The restarted server answers from the same rows.
    const auto stats = restarted->client().post ("GetTriStats.php", { { "username", "crash 0" } }).body;
    // Compares the second line of the answer with the stored counter: a player with 30 in
    // tri_created must get "Created: 30".
    EXPECT_EQ (line (stats, 1), "Created: " + database.query ("SELECT tri_created FROM users WHERE name = 'crash 0'")) << stats;
    EXPECT_EQ (restarted->terminate(), 0) << restarted->output();
}

// Each database has its own suite prefix, so a test filter can run one without the other.
INSTANTIATE_TEST_SUITE_P (OnSqlite, Crash, testing::Values (TestDatabase::Kind::sqlite));
INSTANTIATE_TEST_SUITE_P (OnPostgres, Crash, testing::Values (TestDatabase::Kind::postgres));

} // namespace kalmora::server
