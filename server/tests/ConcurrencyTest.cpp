#include "ManualClock.h"
#include "TestDatabase.h"
#include "TestServer.h"
#include "server/storage/Storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kalmora::server
{

TEST (Concurrency, ManyPlayersAtOnceLoseNothing)
{
    TestServer server;
    constexpr int players = 12, uploadsEach = 5, guessesEach = 10;
    std::atomic<int> failures { 0 };
    std::vector<std::thread> threads;
    for (int p = 0; p < players; ++p)
    {
        threads.emplace_back ([&, p] {
            try
            {
                const auto c = server.client();
                const auto name = "player " + std::to_string (p);
                if (c.post ("CreateUser.php", { { "username", name }, { "password", "pw" + name } }).body != "succes")
                    ++failures;
                for (int i = 0; i < uploadsEach; ++i)
                    if (c.post ("UploadTri.php", { { "username", name }, { "answer", std::to_string (1 + i) }, { "data", sampleTri() } })
                            .body.rfind ("succes\n", 0) != 0)
                        ++failures;
                for (int i = 0; i < guessesEach; ++i)
                {
                    const auto pick = c.post ("GetSomethingToGuess.php").body;
                    const auto first = pick.find ('\n');
                    const auto tri = pick.substr (first + 1, pick.find ('\n', first + 1) - first - 1);
                    const auto verdict = c.post ("TakeAGuess.php", { { "username", name }, { "answer", "apple" }, { "tri", tri },
                                                                     { "timespent", "2" }, { "hints", "0" }, { "tries", std::to_string (i) } });
                    if (verdict.body.rfind ("succes\n", 0) != 0)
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
    EXPECT_EQ (server.count ("users"), 1 + players);
    EXPECT_EQ (server.count ("creations"), players * uploadsEach);
    EXPECT_EQ (server.count ("guesses"), players * guessesEach);

    // Every player's own count agrees with what it sent.
    const auto c = server.client();
    for (int p = 0; p < players; ++p)
        EXPECT_EQ (c.post ("GetTriStats.php", { { "username", "player " + std::to_string (p) } }).body.rfind ("succesTri\nCreated: 5\n", 0), 0u);
}

TEST (Concurrency, CountsTakenInSharesNeverAdmitMoreThanTheLimitAcrossProcesses)
{
    // Two storages on one database stand for two server processes.
    TestDatabase database;
    ManualClock clock;
    clock.advance (std::chrono::seconds (60 - clock.unixSeconds() % 60));
    const auto first = Storage::open (database.url(), {}, clock);
    const auto second = Storage::open (database.url(), {}, clock);
    const StorageRecords::Quota quota { "lookup:192.0.2.1", 60, 40 };   // shares of 2

    int admitted = 0, refusals = 0;
    for (int i = 0; i < 100; ++i)
        (((i % 3) != 0 ? *first : *second).quotas().takeReserved (quota) ? admitted : refusals)++;
    EXPECT_LE (admitted, 40);
    EXPECT_GE (admitted, 38);   // at most a share less one held unused by each
    EXPECT_EQ (database.query ("SELECT count FROM counters WHERE key = 'lookup:192.0.2.1'"), "40");

    clock.advance (std::chrono::seconds (60));
    EXPECT_TRUE (second->quotas().takeReserved (quota));
    EXPECT_TRUE (second->quotas().takeReserved (quota));
    EXPECT_TRUE (first->quotas().takeReserved ({ "lookup:192.0.2.2", 60, 1 }));
    EXPECT_FALSE (first->quotas().takeReserved ({ "lookup:192.0.2.2", 60, 1 }));
}

} // namespace kalmora::server
