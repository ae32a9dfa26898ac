#pragma once

#include "server/base/Clock.h"
#include "server/storage/ConnectionPool.h"
#include "server/storage/SqlConnection.h"
#include "server/storage/StorageOptions.h"

#include <cstdint>
#include <memory>

namespace kalmora::server
{

/** What every store in SQL shares: one pool of connections over the schema it migrated, the clock, and how long a
    log-in lasts. */
class SqlShared
{
public:
    using Pool = ConnectionPool<SqlConnection>;

    /** Migrates the schema on the first connection and keeps it in the pool, which connects the others as needed. */
    SqlShared (Clock& clock, const StorageOptions& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first);

    /** The earliest last use of a log-in that has not expired. */
    std::int64_t liveSince (std::int64_t now) const { return now - logInLifetime; }

    /** Pool options from the storage's. */
    static Pool::Options poolOptions (const StorageOptions& options);

    Clock& clock;
    const std::int64_t logInLifetime;
    Pool pool;
};

} // namespace kalmora::server
