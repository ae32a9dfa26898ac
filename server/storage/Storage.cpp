/*
 * Picks the database backend from the form of the URL, SQLite first, and gives the caller sole
 * ownership of it.
 */
#include "server/storage/Storage.h"

#include "server/storage/postgres/PostgresStorage.h"
#include "server/storage/sqlite/SqliteStorage.h"
#include "server/storage/SqlDatabase.h"

#include <stdexcept>

namespace kalmora::server
{

std::unique_ptr<Storage> Storage::open (const std::string& url, const Options& options, Clock& clock)
{
    // An empty path means "not SQLite" and falls through to the next test.
    if (const auto path = SqlDatabase::sqlitePath (url); ! path.empty())
        return std::make_unique<SqliteStorage> (path, options, clock);
    if (SqlDatabase::isPostgres (url))
        return std::make_unique<PostgresStorage> (url, options, clock);
    // Must not return, since no return value follows it.
    SqlDatabase::unsupported();
}

} // namespace kalmora::server
