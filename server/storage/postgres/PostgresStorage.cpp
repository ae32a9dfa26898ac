#include "server/storage/postgres/PostgresStorage.h"

#include "server/storage/postgres/PostgresConnection.h"

PostgresStorage::PostgresStorage (const std::string& url, const Options& options, Clock& c)
    : SqlStorage (c, options, [url, timeout = options.timeout] { return std::make_unique<PostgresConnection> (url, timeout); },
                  std::make_unique<PostgresConnection> (url, options.timeout))
{
}
