#include "server/PostgresStorage.h"

#include "server/PostgresConnection.h"

PostgresStorage::PostgresStorage (const std::string& url, const Options& options, Clock& c)
    : SqlStorage (c, options, [url, timeout = options.timeout] { return std::make_unique<PostgresConnection> (url, timeout); },
                  std::make_unique<PostgresConnection> (url, options.timeout))
{
}
