/*
 * A server process on SQLite takes uploads and guesses from four client threads while a backup and
 * then an export are taken from the same database. The ids of acknowledged uploads are gathered in
 * a set under a mutex, and a snapshot of that set from just before the backup is what the copy
 * must contain. The load is stopped and joined before the first check on the results. After that
 * the copy is queried directly, the export is imported into a second database and counted there,
 * and a second backup to the same path must be refused.
 */
#include "FaultSupport.h"
#include "../TestServer.h"
#include "server/admin/DataExport.h"
#include "server/admin/DataImport.h"
#include "server/admin/DatabaseBackup.h"
#include "server/storage/SqlDatabase.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <thread>

namespace kalmora::server
{

namespace
{
    /** The first column of the first row of a query on a SQLite file, read-only. */
    std::string askCopy (const std::string& path, const std::string& sql)
    {
        sqlite3* db = nullptr;
        // The bracketed texts can equal neither "ok" nor a count, so a failed open or query fails
        // the caller's comparison and shows in its message which step went wrong.
        std::string value = "(cannot open)";
        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        {
            sqlite3_stmt* stmt = nullptr;
            value = "(cannot query)";
            // The text belongs to the statement, so it is copied into the string before the
            // statement is finalized. If preparing fails, stmt stays null, which sqlite3_finalize
            // accepts.
            if (sqlite3_prepare_v2 (db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW)
                value = reinterpret_cast<const char*> (sqlite3_column_text (stmt, 0));
            sqlite3_finalize (stmt);
        }
        // This stands outside the branch because SQLite usually hands back a handle even when
        // opening fails, and that handle must be closed too.
        sqlite3_close (db);
        return value;
    }
}

//==============================================================================
TEST (Backup, UnderLoadHoldsEveryUploadAcknowledgedBeforeItStarted)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();

    constexpr int players = 4;
    for (int p = 0; p < players; ++p)
        createAccount (server->client(), "saver " + std::to_string (p));

    // Acknowledged means the client read a success answer.
    std::mutex lock;
    std::set<std::int64_t> acknowledged;
    std::atomic<int> guesses { 0 }, failures { 0 };
    std::atomic<bool> stop { false };
    std::vector<std::thread> load;
    for (int p = 0; p < players; ++p)
    {
        // The player number is captured by value because the loop goes on changing it. Everything
        // else is captured by reference, so those variables must outlive the threads, which are
        // joined further down.
        load.emplace_back ([&, p] {
            const auto client = server->client();
            const auto name = "saver " + std::to_string (p);
            for (int round = 0; ! stop; ++round)
            {
                const auto up = client.post ("UploadTri.php", { { "username", name }, { "answer", "1" }, { "data", largeTri (4000) } });
                if (line (up.body, 0) != "succes")
                {
                    ++failures;
                    continue;
                }
                {
                    std::lock_guard<std::mutex> guard (lock);
                    acknowledged.insert (std::stoll (line (up.body, 1)));
                }
                // Odd rounds guess "apple" and even rounds "pear", so the load mixes different
                // answers and writes more than uploads while the copy runs.
                const auto pick = client.post ("GetSomethingToGuess.php");
                const auto verdict = client.post ("TakeAGuess.php", { { "username", name }, { "answer", round % 2 ? "apple" : "pear" },
                                                                      { "tri", line (pick.body, 1) }, { "timespent", "3" },
                                                                      { "hints", "0" }, { "tries", "0" } });
                if (line (verdict.body, 0) == "succes")
                    ++guesses;
            }
        });
    }
    // Takes the mutex itself, so it must not be called by code that already holds it: std::mutex
    // is not recursive.
    const auto uploads = [&] {
        std::lock_guard<std::mutex> guard (lock);
        return acknowledged.size();
    };
    // The outcome is kept rather than asserted here, because returning now would destroy threads
    // that are still joinable and end the whole test program.
    const bool loaded = waitUntil ([&] { return uploads() >= 200; }, std::chrono::seconds (60));

    // A copy made under the lock, since uploads continue. Whatever is acknowledged after this
    // point may or may not be in the backup, so only these ids are demanded of it.
    const auto before = [&] {
        std::lock_guard<std::mutex> guard (lock);
        return acknowledged;
    }();
    const auto copy = database.folder() + "/copy.db";
    DatabaseBackup::Options options;
    // Small steps with short pauses stretch the copy out, which gives uploads time to land in the
    // middle of it.
    options.pagesPerStep = 8;
    options.pause = std::chrono::milliseconds (1);
    size_t duringCopy = 0;
    bool keptServing = true;
    // Halfway through the copy, the server must still take uploads: its writers do not wait for the copy.
    options.progress = [&, waited = false] (std::int64_t copied, std::int64_t total) mutable {
        // The wait happens once, at the first call that reaches half: with 1000 pages in total,
        // calls reporting fewer than 500 return at once. The flag lives in the mutable lambda and
        // so lasts from call to call.
        if (waited || copied < total / 2)
            return;
        waited = true;
        const auto atHalf = uploads();
        keptServing = waitUntil ([&] { return uploads() >= atHalf + 20; }, std::chrono::seconds (20));
        duringCopy = uploads() - before.size();
    };
    DatabaseBackup::Result result;
    std::string failure;
    // An exception is turned into text so that the code still reaches the join below; an empty
    // string then stands for success.
    try
    {
        result = DatabaseBackup::run (database.url().substr (7), copy, options);
    }
    catch (const std::exception& e)
    {
        failure = e.what();
    }
    // An export under the same load reads one snapshot too: its rows refer only to rows it holds.
    const auto exported = database.folder() + "/export.jsonl";
    std::string exportFailure;
    try
    {
        SqlDatabase source (database.url(), SqlDatabase::Use::read, std::chrono::seconds (20));
        DataExport::toFile (source.connection(), exported);
    }
    catch (const std::exception& e)
    {
        exportFailure = e.what();
    }
    // Read after the export has finished, so each upload in the export is either counted here or
    // was still waiting for its acknowledgement.
    const auto afterExport = uploads();
    stop = true;
    for (auto& t : load)
        t.join();
    ASSERT_TRUE (loaded) << "the load did not get going";
    EXPECT_EQ (exportFailure, "");
    ASSERT_EQ (failure, "");
    EXPECT_TRUE (keptServing) << "no uploads were acknowledged while the copy was under way";
    EXPECT_EQ (failures.load(), 0);

    struct stat st {};
    ASSERT_EQ (::stat (copy.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: the owner may read and write
    // the copy, and no one else may do either.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    EXPECT_EQ (askCopy (copy, "PRAGMA integrity_check"), "ok");
    // Builds a list for IN, so ids 3, 7 and 9 become "3,7,9". The set holds no id twice, so the
    // count must equal its size exactly.
    std::string ids;
    for (const auto id : before)
        ids += (ids.empty() ? "" : ",") + std::to_string (id);
    EXPECT_EQ (askCopy (copy, "SELECT count(*) FROM creations WHERE id IN (" + ids + ")"), std::to_string (before.size()));
    // One snapshot: the counters kept in the players' rows agree with the rows of the copy.
    EXPECT_EQ (askCopy (copy, "SELECT count(*) FROM users u WHERE tri_created <> (SELECT count(*) FROM creations c WHERE c.user_id = u.id)"),
               "0");
    EXPECT_EQ (askCopy (copy, "SELECT count(*) FROM users u WHERE guesses_solved <> (SELECT count(*) FROM solves s WHERE s.user_id = u.id)"),
               "0");
    std::cout << "[figures] backup under load: " << before.size() << " uploads acknowledged before it, " << duringCopy
              << " while it ran; " << result.pages << " pages (" << result.bytes << " bytes) in " << result.steps << " steps; "
              << askCopy (copy, "SELECT count(*) FROM creations") << " creations in the copy\n";

    // The inner block closes the target connection before the counts below are asked for.
    TestDatabase imported (TestDatabase::Kind::sqlite);
    {
        SqlDatabase target (imported.url(), SqlDatabase::Use::fill, std::chrono::seconds (20));
        const Settings limits;
        DataImport::fromFile (target.connection(), exported, { limits.maxTriBytes, limits.maxTriangles });
    }
    EXPECT_GE (imported.count ("creations"), (std::int64_t) before.size());
    // Each player has at most one upload in flight, stored but not yet acknowledged. With 300
    // acknowledged after the export, it may therefore hold up to 304 creations.
    EXPECT_LE (imported.count ("creations"), (std::int64_t) (afterExport + players)) << "uploads under way may be in the export, no more";
    EXPECT_EQ (imported.query ("SELECT count(*) FROM users u WHERE tri_created <> (SELECT count(*) FROM creations c WHERE c.user_id = u.id)"),
               "0");

    // Never over an existing file.
    std::string refused;
    try
    {
        DatabaseBackup::run (database.url().substr (7), copy);
    }
    catch (const std::exception& e)
    {
        refused = e.what();
    }
    // If the second run did not throw, the text is still empty and this fails. The integrity check
    // after it shows that the first copy is still a sound database.
    EXPECT_NE (refused.find ("exists already"), std::string::npos) << refused;
    EXPECT_EQ (askCopy (copy, "PRAGMA integrity_check"), "ok");
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

} // namespace kalmora::server
