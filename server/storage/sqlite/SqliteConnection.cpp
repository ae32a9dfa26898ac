#include "server/storage/sqlite/SqliteConnection.h"

#include "server/storage/StorageError.h"

#include <sqlite3.h>

#include <algorithm>
#include <memory>
#include <sys/stat.h>

namespace kalmora::server
{

namespace
{
    /** How long emptying the log, which holds the writers back, waits for its readers. */
    constexpr std::chrono::milliseconds readerWait { 200 };
}

SqliteConnection::SqliteConnection (const std::string& path, std::timed_mutex& lock, std::chrono::milliseconds w)
    : writerLock (lock), wait (w)
{
    if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr)
        != SQLITE_OK)
    {
        const std::string message = db != nullptr ? sqlite3_errmsg (db) : "out of memory";
        sqlite3_close (db);
        db = nullptr;
        throw StorageError (StorageError::Kind::unavailable, "cannot open SQLite database " + path + ": " + message);
    }
    setTimeout (wait);
    script ("PRAGMA journal_mode = WAL;"
            // WAL with NORMAL keeps every commit across a crash of the process; only a power cut can drop the last ones.
            "PRAGMA synchronous = NORMAL;"
            "PRAGMA foreign_keys = ON;"
            "PRAGMA wal_autocheckpoint = 0;"
            // Without it a log that once grew keeps its size on disk for good.
            "PRAGMA journal_size_limit = " + std::to_string (walLimitBytes) + ";");
}

SqliteConnection::~SqliteConnection()
{
    releaseWriter();
    for (auto& entry : statements)
        sqlite3_finalize (entry.second);
    sqlite3_finalize (built);
    sqlite3_close (db);
}

void SqliteConnection::setTimeout (std::chrono::milliseconds limit)
{
    wait = limit;
    // Another process (a moderator's tool, a backup) may hold the file for a moment; never longer than a request may wait.
    sqlite3_busy_timeout (db, (int) wait.count());
}

void SqliteConnection::fail (int code, const std::string& what)
{
    const std::string message = "SQLite: " + what + ": " + sqlite3_errmsg (db);
    switch (code & 0xff)
    {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            throw StorageError (StorageError::Kind::busy, message);
        case SQLITE_FULL:
        case SQLITE_READONLY:
        case SQLITE_IOERR:
        case SQLITE_CANTOPEN:
            throw StorageError (StorageError::Kind::full, message);
        default:
            throw StorageError (StorageError::Kind::other, message);
    }
}

sqlite3_stmt* SqliteConnection::prepare (const char* sql)
{
    auto& slot = statements[sql];
    if (slot == nullptr)
    {
        const int rc = sqlite3_prepare_v3 (db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr);
        if (rc != SQLITE_OK)
        {
            statements.erase (sql);
            fail (rc, "prepare");
        }
    }
    return slot;
}

SqlConnection::Rows SqliteConnection::run (const char* sql, std::initializer_list<Param> params)
{
    return runOne (sql, params.begin(), params.size(), false);
}

std::vector<SqlConnection::Rows> SqliteConnection::runAll (const std::vector<Query>& queries)
{
    const auto each = [&] {
        std::vector<Rows> answers;
        for (size_t i = 0; i < queries.size(); ++i)
            answers.push_back (runOne (queries[i].sql, queries[i].params.data(), queries[i].params.size(), i > 0));
        return answers;
    };
    // Inside the caller's transaction, or reading only, nothing more is needed.
    if (sqlite3_get_autocommit (db) == 0
        || std::all_of (queries.begin(), queries.end(), [&] (const Query& q) { return sqlite3_stmt_readonly (prepare (q.sql)) != 0; }))
        return each();
    Transaction tx (*this, queries.size() > 1 ? Access::write : Access::singleWrite);
    auto answers = each();
    tx.commit();
    return answers;
}

SqlConnection::Rows SqliteConnection::runOne (const char* sql, const Param* params, size_t count, bool sameTrip)
{
    show (Dialect::sqlite, sql, params, count, sameTrip);
    auto* stmt = prepare (sql);
    bind (stmt, params, count);

    const auto columns = (size_t) sqlite3_column_count (stmt);
    Rows rows (columns);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step (stmt)) == SQLITE_ROW)
    {
        for (size_t i = 0; i < columns; ++i)
        {
            const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (stmt, (int) i));
            const auto bytes = (size_t) sqlite3_column_bytes (stmt, (int) i);
            rows.add (text == nullptr ? std::string_view() : std::string_view (text, bytes), text == nullptr);
        }
    }
    sqlite3_reset (stmt);
    sqlite3_clear_bindings (stmt);
    // A failed write is never taken for success.
    if (rc != SQLITE_DONE)
        fail (rc, "statement");
    if (sqlite3_stmt_readonly (stmt) == 0)
        rows.setChanged (sqlite3_changes64 (db));
    return rows;
}

void SqliteConnection::bind (sqlite3_stmt* stmt, const Param* params, size_t count)
{
    for (size_t i = 0; i < count; ++i)
    {
        const auto& p = params[i];
        const auto index = (int) i + 1;
        if (p.isNull)
            sqlite3_bind_null (stmt, index);
        else if (p.isText)
            sqlite3_bind_text (stmt, index, p.text.data(), (int) p.text.size(), SQLITE_STATIC);
        else
            sqlite3_bind_int64 (stmt, index, p.integer);
    }
}

void SqliteConnection::eachRow (const std::string& sql, const std::function<void (const Row&)>& handle)
{
    show (Dialect::sqlite, sql);
    sqlite3_stmt* raw = nullptr;
    const int prepared = sqlite3_prepare_v2 (db, sql.c_str(), (int) sql.size(), &raw, nullptr);
    if (prepared != SQLITE_OK)
        fail (prepared, "prepare");
    const std::unique_ptr<sqlite3_stmt, int (*) (sqlite3_stmt*)> stmt (raw, &sqlite3_finalize);
    const auto columns = (size_t) sqlite3_column_count (raw);
    Row row;
    row.values.resize (columns);
    row.nulls.resize (columns);
    int rc = SQLITE_OK;
    while ((rc = sqlite3_step (raw)) == SQLITE_ROW)
    {
        for (size_t i = 0; i < columns; ++i)
        {
            const auto* text = reinterpret_cast<const char*> (sqlite3_column_text (raw, (int) i));
            row.values[i] = text == nullptr ? std::string_view() : std::string_view (text, (size_t) sqlite3_column_bytes (raw, (int) i));
            row.nulls[i] = text == nullptr ? 1 : 0;
        }
        handle (row);
    }
    if (rc != SQLITE_DONE)
        fail (rc, "query");
}

void SqliteConnection::execute (const std::string& sql, const std::vector<Param>& params)
{
    show (Dialect::sqlite, sql, params.data(), params.size());
    if (built == nullptr || sql != builtText)
    {
        sqlite3_finalize (built);
        built = nullptr;
        builtText.clear();
        const int rc = sqlite3_prepare_v3 (db, sql.c_str(), (int) sql.size(), SQLITE_PREPARE_PERSISTENT, &built, nullptr);
        if (rc != SQLITE_OK)
            fail (rc, "prepare");
        builtText = sql;
    }
    bind (built, params.data(), params.size());
    const int rc = sqlite3_step (built);
    sqlite3_reset (built);
    sqlite3_clear_bindings (built);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
        fail (rc, "statement");
}

void SqliteConnection::script (const std::string& sql)
{
    show (Dialect::sqlite, sql);
    char* error = nullptr;
    const int rc = sqlite3_exec (db, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK)
    {
        const std::string message = error != nullptr ? error : "unknown error";
        sqlite3_free (error);
        fail (rc, message);
    }
}

void SqliteConnection::begin (Access access)
{
    if (access == Access::read)
        return script ("BEGIN");
    // One writer at a time within this process, so threads never sleep in SQLite's busy handler.
    if (! writerLock.try_lock_for (wait))
        throw StorageError (StorageError::Kind::busy, "SQLite: another write took too long");
    holdsWriterLock = true;
    try
    {
        script ("BEGIN IMMEDIATE");
    }
    catch (...)
    {
        releaseWriter();
        throw;
    }
}

void SqliteConnection::commit()
{
    script ("COMMIT");
    releaseWriter();
}

void SqliteConnection::rollback() noexcept
{
    if (! sqlite3_get_autocommit (db))
        sqlite3_exec (db, "ROLLBACK", nullptr, nullptr, nullptr);
    releaseWriter();
}

void SqliteConnection::releaseWriter()
{
    if (holdsWriterLock)
        writerLock.unlock();
    holdsWriterLock = false;
}

std::int64_t SqliteConnection::walBytes() const
{
    struct stat status {};
    const auto* file = sqlite3_db_filename (db, "main");
    if (file == nullptr || ::stat ((std::string (file) + "-wal").c_str(), &status) != 0)
        return 0;
    return (std::int64_t) status.st_size;
}

void SqliteConnection::checkpoint()
{
    // PASSIVE never blocks writers; what it cannot copy now it copies next time.
    sqlite3_wal_checkpoint_v2 (db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
}

bool SqliteConnection::emptyWal()
{
    // Most of the log is copied without holding anyone back, so that the writers wait only while the last moment's
    // frames are copied.
    int logged = 0, copied = 0;
    for (int pass = 0; pass < 3; ++pass)
        if (sqlite3_wal_checkpoint_v2 (db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &copied) != SQLITE_OK || logged - copied < 256)
            break;
    // This process's writers wait on the lock rather than in SQLite's busy handler.
    if (! writerLock.try_lock_for (wait))
        return false;
    // Readers of this process are short, another program's (a backup) may not be: wait a little for them, then copy
    // what can be copied and let the writers go on.
    sqlite3_busy_timeout (db, (int) std::min<std::chrono::milliseconds> (wait, readerWait).count());
    const int rc = sqlite3_wal_checkpoint_v2 (db, nullptr, SQLITE_CHECKPOINT_RESTART, nullptr, nullptr);
    sqlite3_busy_timeout (db, (int) wait.count());
    writerLock.unlock();
    return rc == SQLITE_OK;
}

} // namespace kalmora::server
