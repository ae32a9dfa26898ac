#pragma once

#include "server/storage/SqlConnection.h"

#include <chrono>
#include <map>
#include <string>

// The C libraries' own types, outside our namespace.
struct pg_conn;
struct pg_result;

namespace kalmora::server
{

/** A libpq connection driven without blocking, so every connect and every statement has a deadline:
    a database that stopped answering costs a request at most that long, never a thread for good. */
class PostgresConnection : public SqlConnection
{
public:
    /** Connects (address as libpq takes it) within the time limit; throws StorageError. */
    PostgresConnection (const std::string& url, std::chrono::milliseconds timeout);
    ~PostgresConnection() override;

    Dialect dialect() const override { return Dialect::postgres; }
    Rows run (const char* sql, std::initializer_list<Param> params = {}) override;
    std::vector<Rows> runAll (const std::vector<Query>& queries) override;
    void eachRow (const std::string& sql, const std::function<void (const Row&)>& handle) override;
    void execute (const std::string& sql, const std::vector<Param>& params) override;
    void script (const std::string& sql) override;
    void begin (Access access) override;
    void commit() override;
    void rollback() noexcept override;
    bool isUsable() override;
    std::chrono::milliseconds timeout() const override { return limit; }
    void setTimeout (std::chrono::milliseconds t) override { limit = t; }

    /** "?" and "?N" placeholders as PostgreSQL's "$N" (quoted text and identifiers left alone). */
    static std::string numberPlaceholders (const char* sql);


private:
    //==============================================================================
    pg_conn* conn = nullptr;
    std::chrono::milliseconds limit;
    std::map<const char*, std::string> prepared;
    /** Names given to prepared statements so far. */
    int named = 0;
    /** The text of the statement execute() keeps prepared. */
    std::string builtText;
    bool broken = false;
    /** A transaction was begun and nothing ran in it yet: its BEGIN goes with the first statement. */
    bool beginPending = false;

    /** Sends the pending BEGIN, if any, on its own. */
    void sendBegin();
    /** Finishes the connect PQconnectStart began, within the time limit. */
    void connect();
    /** Sends what libpq could not write at once. */
    void flush (std::chrono::steady_clock::time_point deadline, const char* what);
    /** Waits for the whole answer to what was sent; the last result, which the caller clears. */
    pg_result* finish (const char* what);
    /** Runs a prepared statement; its result, which the caller clears. */
    pg_result* runPrepared (const std::string& name, const Param* params, size_t count, const char* what);
    /** Queues a prepared statement's run; false when libpq could not. */
    bool sendPrepared (const std::string& name, const Param* params, size_t count);
    /** The next result of what was sent, once it is all there (null at the end of one statement's); the caller
        clears it. */
    pg_result* nextResult (std::chrono::steady_clock::time_point deadline, const char* what);
    void waitFor (short events, std::chrono::steady_clock::time_point deadline, const char* what);
    [[noreturn]] void lose (const std::string& what);
    void check (pg_result* result, const char* what);
};

} // namespace kalmora::server
