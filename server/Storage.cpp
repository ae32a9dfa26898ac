#include "server/Storage.h"

#include "server/PostgresStorage.h"
#include "server/SqliteStorage.h"
#include "server/storage/SqlDatabase.h"

#include <stdexcept>

std::unique_ptr<Storage> Storage::open (const std::string& url, const Options& options, Clock& clock)
{
    if (const auto path = SqlDatabase::sqlitePath (url); ! path.empty())
        return std::make_unique<SqliteStorage> (path, options, clock);
    if (SqlDatabase::isPostgres (url))
        return std::make_unique<PostgresStorage> (url, options, clock);
    throw std::runtime_error ("unsupported database address (use sqlite:PATH or postgresql://...)");
}
