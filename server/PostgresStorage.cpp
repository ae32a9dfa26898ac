/*
 * Supplies the general SQL storage with a first PostgreSQL connection, opened during construction,
 * and with a factory for further ones; the lambda copies url and timeout because it can run after
 * the constructor's parameters are gone.
 */
#include "server/PostgresStorage.h"

#include "server/PostgresConnection.h"

namespace
{
    SqlStorage::Pool::Options poolOptions (unsigned poolSize, std::chrono::milliseconds timeout)
    {
        SqlStorage::Pool::Options o;
        o.size = poolSize;
        o.leaseWait = timeout;
        return o;
    }
}

PostgresStorage::PostgresStorage (const std::string& url, unsigned poolSize, std::chrono::milliseconds timeout, Clock& c)
    : SqlStorage (c, poolOptions (poolSize, timeout),
                  [url, timeout] { return std::make_unique<PostgresConnection> (url, timeout); },
                  std::make_unique<PostgresConnection> (url, timeout))
{
}
