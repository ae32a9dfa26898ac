#include "server/storage/SqlShared.h"

#include "server/storage/Schema.h"

namespace kalmora::server
{

SqlShared::Pool::Options SqlShared::poolOptions (const StorageOptions& options)
{
    Pool::Options o;
    o.size = options.poolSize;
    o.leaseWait = options.timeout;
    return o;
}

SqlShared::SqlShared (Clock& c, const StorageOptions& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first)
    : clock (c), logInLifetime (options.logInLifetimeSeconds), pool (poolOptions (options), std::move (connect), c)
{
    // Another process may be creating the tables right now; waiting for it is allowed to take a while.
    const auto usual = first->timeout();
    first->setTimeout (std::chrono::minutes (5));
    Schema::migrate (*first);
    first->setTimeout (usual);
    pool.add (std::move (first));
}

} // namespace kalmora::server
