/*
 * Builds the PostgreSQL storage by handing the shared SQL storage a factory for connections, a
 * first connection opened at construction and a maker for the game store.
 */
#include "server/storage/postgres/PostgresStorage.h"

#include "server/storage/postgres/PostgresConnection.h"
#include "server/storage/postgres/PostgresGameStore.h"

namespace kalmora::server
{

namespace
{
    /** A connection with what the game's statements need of it. */
    std::unique_ptr<PostgresConnection> connectForGame (const std::string& url, std::chrono::milliseconds timeout)
    {
        auto c = std::make_unique<PostgresConnection> (url, timeout);
        // A temporary schema belongs to one connection, so each new one, the first and the
        // factory's alike, has to create the function again.
        c->script (PostgresGameStore::pickFunction());
        return c;
    }
}

PostgresStorage::PostgresStorage (const std::string& url, const Options& options, Clock& c)
    : SqlStorage (c, options, [url, timeout = options.timeout] { return connectForGame (url, timeout); }, connectForGame (url, options.timeout),
                  [] (SqlShared& db, QuotaStore& counts) { return std::make_unique<PostgresGameStore> (db, counts); })
{
}

} // namespace kalmora::server
