/*
 * Chooses the storage class by the address: a SQLite path is tried first, then a PostgreSQL
 * address, and anything else ends in SqlDatabase::unsupported().
 */
#include "server/Storage.h"

#include "server/PostgresStorage.h"
#include "server/SqliteStorage.h"
#include "server/storage/SqlDatabase.h"

std::unique_ptr<Storage> Storage::open (const std::string& url, const Options& options, Clock& clock)
{
    if (const auto path = SqlDatabase::sqlitePath (url); ! path.empty())
        return std::make_unique<SqliteStorage> (path, options, clock);
    if (SqlDatabase::isPostgres (url))
        return std::make_unique<PostgresStorage> (url, options, clock);
    SqlDatabase::unsupported();
}
