#include "StatementLog.h"
#include "TestDatabase.h"
#include "server/storage/StorageError.h"
#include "server/storage/postgres/PostgresConnection.h"
#include "server/storage/sqlite/SqliteConnection.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalmora::server
{

namespace
{
    /** A connection of the suite's database, with a table of its own. */
    struct Connected
    {
        TestDatabase database;
        std::timed_mutex writerLock;
        std::unique_ptr<SqlConnection> c;

        Connected()
        {
            const std::chrono::milliseconds limit (5000);
            if (database.kind() == TestDatabase::Kind::postgres)
                c = std::make_unique<PostgresConnection> (database.url(), limit);
            else
                c = std::make_unique<SqliteConnection> (database.url().substr (7), writerLock, limit);
            c->script ("CREATE TABLE batch_rows (id INTEGER PRIMARY KEY, word TEXT NOT NULL)");
        }
    };

    constexpr const char* insertRow = "INSERT INTO batch_rows (id, word) VALUES (?, ?)";
    constexpr const char* wordOf = "SELECT word FROM batch_rows WHERE id = ?";
}

TEST (Batches, AnswerInOrderOneRoundTripAndWriteAllOrNone)
{
    Connected db;
    // Statements never prepared before, one of them twice in the batch.
    {
        StatementLog log;
        std::thread ([&] {
            const auto answers = db.c->runAll ({ { insertRow, { 1, "owl" } }, { insertRow, { 2, "fox" } },
                                                 { wordOf, { 2 } }, { wordOf, { 3 } } });
            ASSERT_EQ (answers.size(), 4u);
            EXPECT_EQ (answers[0].changed(), 1);
            EXPECT_EQ (answers[2].text (0, 0), "fox");
            EXPECT_TRUE (answers[3].empty());
        }).join();
        // SQLite's transaction around them is its own.
        std::vector<StatementLog::Run> runs;
        for (const auto& r : log.runs())
            if (r.sql == insertRow || r.sql == wordOf)
                runs.push_back (r);
        ASSERT_EQ (runs.size(), 4u);
        EXPECT_FALSE (runs[0].sameTrip);
        for (size_t i = 1; i < runs.size(); ++i)
            EXPECT_TRUE (runs[i].sameTrip) << i;
    }

    // A failure (a row that is there already) undoes the batch's writes before it and skips those after it; it is
    // the statement's, not a lost connection.
    try
    {
        db.c->runAll ({ { insertRow, { 3, "elk" } }, { insertRow, { 1, "ant" } }, { insertRow, { 4, "bee" } } });
        ADD_FAILURE() << "a row that is there already was inserted";
    }
    catch (const StorageError& e)
    {
        EXPECT_EQ (e.kind, StorageError::Kind::other) << e.what();
    }
    EXPECT_TRUE (db.c->isUsable());
    EXPECT_EQ (db.database.count ("batch_rows"), 2);
    // The connection goes on: alone, in batches, and in a transaction the caller holds.
    EXPECT_EQ (db.c->run (wordOf, { 1 }).text (0, 0), "owl");
    {
        SqlConnection::Transaction tx (*db.c, SqlConnection::Access::write);
        db.c->runAll ({ { insertRow, { 5, "yak" } } });
        db.c->run (insertRow, { 6, "gnu" });
    }
    EXPECT_EQ (db.database.count ("batch_rows"), 2);
    const auto words = db.c->runAll ({ { wordOf, { 1 } }, { wordOf, { 2 } } });
    EXPECT_EQ (words[0].text (0, 0) + words[1].text (0, 0), "owlfox");
}

} // namespace kalmora::server
