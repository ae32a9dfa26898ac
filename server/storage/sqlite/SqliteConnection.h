#pragma once

#include "server/storage/SqlConnection.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

// The C libraries' own types, outside our namespace.
struct sqlite3;
struct sqlite3_stmt;

namespace kalmora::server
{

/** A connection to one SQLite file (WAL, foreign keys on). Writers of one process take turns on a shared
    lock with a time limit, so a stuck writer makes others fail soon instead of queueing without end. */
class SqliteConnection : public SqlConnection
{
public:
    /** Opens the file (created if missing); throws StorageError. */
    SqliteConnection (const std::string& path, std::timed_mutex& writerLock, std::chrono::milliseconds wait);
    ~SqliteConnection() override;

    Dialect dialect() const override { return Dialect::sqlite; }
    Rows run (const char* sql, std::initializer_list<Param> params = {}) override;
    std::vector<Rows> runAll (const std::vector<Query>& queries) override;
    void eachRow (const std::string& sql, const std::function<void (const Row&)>& handle) override;
    void execute (const std::string& sql, const std::vector<Param>& params) override;
    void script (const std::string& sql) override;
    void begin (Access access) override;
    void commit() override;
    void rollback() noexcept override;
    bool isUsable() override { return true; }
    std::chrono::milliseconds timeout() const override { return wait; }
    void setTimeout (std::chrono::milliseconds limit) override;

    /** The size the write-ahead log's file is kept to: cut back to it whenever the log starts over, emptied once
        it has grown beyond it. */
    static constexpr std::int64_t walLimitBytes = 16 << 20;

    /** Copies the write-ahead log back into the file as far as no reader needs it; never blocks writers. */
    void checkpoint();

    /** Holds this process's writers back, copies the whole log into the file and has the next write start it again
        at its beginning (cut back to the size limit then; cheaper for the writers than truncating it): a steady
        stream of writes never lets the log start over by itself, as some of it is always newer than the last copy.
        False when a reader (another program's, say) kept it from finishing within a moment. */
    bool emptyWal();

    /** The size of the write-ahead log's file now (0 when there is none). */
    std::int64_t walBytes() const;

private:
    //==============================================================================
    sqlite3* db = nullptr;
    std::map<const char*, sqlite3_stmt*> statements;
    /** The last statement execute() prepared, and its text. */
    sqlite3_stmt* built = nullptr;
    std::string builtText;
    std::timed_mutex& writerLock;
    std::chrono::milliseconds wait;
    bool holdsWriterLock = false;

    sqlite3_stmt* prepare (const char* sql);
    Rows runOne (const char* sql, const Param* params, size_t count, bool sameTrip);
    static void bind (sqlite3_stmt* stmt, const Param* params, size_t count);
    [[noreturn]] void fail (int code, const std::string& what);
    void releaseWriter();
};

} // namespace kalmora::server
