#include "server/storage/postgres/PostgresStorage.h"

#include "server/storage/postgres/PostgresConnection.h"
#include "server/storage/postgres/PostgresGameStore.h"

namespace kalmora::server
{

PostgresStorage::PostgresStorage (const std::string& url, const Options& options, Clock& c)
    : SqlStorage (c, options, [url, timeout = options.timeout] { return std::make_unique<PostgresConnection> (url, timeout); },
                  std::make_unique<PostgresConnection> (url, options.timeout),
                  [] (SqlShared& db, QuotaStore& counts) { return std::make_unique<PostgresGameStore> (db, counts); })
{
}

} // namespace kalmora::server
