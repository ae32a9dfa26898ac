/*
 * Probes the database within a time limit, reads the pool's usage and counts the reports not
 * reviewed yet.
 */
#include "server/storage/SqlHealthStore.h"

#include "server/storage/SqlFragments.h"
#include "server/storage/SqlSteps.h"

namespace kalmora::server
{

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;
}

SqlHealthStore::SqlHealthStore (SqlShared& shared) : db (shared)
{
}

void SqlHealthStore::ping (std::chrono::milliseconds within)
{
    auto c = db.pool.lease();
    const auto usual = c->timeout();
    // The connection goes back to the pool for other callers, so its usual timeout is restored on
    // both ways out, success and exception.
    c->setTimeout (within);
    try
    {
        c->run ("SELECT 1");
    }
    catch (...)
    {
        c->setTimeout (usual);
        throw;
    }
    c->setTimeout (usual);
}

StorageRecords::PoolUsage SqlHealthStore::poolUsage() const
{
    return db.pool.usage();
}
std::int64_t SqlHealthStore::openReportCount()
{
    auto c = db.pool.lease();
    return c->run ("SELECT count(*) FROM reports WHERE reviewed_at = 0").integer (0, 0);
}

} // namespace kalmora::server
