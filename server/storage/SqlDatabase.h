#pragma once

#include "server/storage/SqlConnection.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace kalmora::server
{

/** One connection of its own to a database address, outside any server's pool, for work on whole tables
    (export, import). A source is opened as it is and never upgraded; a target is created if missing and
    brought to this version's tables first, as the server would on start. */
class SqlDatabase
{
public:
    enum class Use { read, fill };

    /** Throws StorageError or std::runtime_error with a sentence for the operator. */
    SqlDatabase (const std::string& url, Use use, std::chrono::milliseconds timeout);

    SqlConnection& connection() { return *open; }

    /** Throws with a sentence for the operator unless the address names a database that exists and holds the
        game's tables (an older version's too, which opening the storage upgrades). Creates nothing. */
    static void requireTables (const std::string& url, std::chrono::milliseconds timeout);

    //==============================================================================
    /** PATH of "sqlite:PATH", or empty for any other address. */
    static std::string sqlitePath (const std::string& url);
    static bool isPostgres (const std::string& url);
    /** The refusal of an address that is neither. */
    [[noreturn]] static void unsupported();
    /** The address with its password (if any) left out, fit to print. */
    static std::string printable (const std::string& url);
    /** A PostgreSQL address given the password as its URI parameter (percent-encoded). */
    static std::string withPassword (const std::string& url, const std::string& password);

private:
    std::timed_mutex writerLock;
    std::unique_ptr<SqlConnection> open;
};

} // namespace kalmora::server
