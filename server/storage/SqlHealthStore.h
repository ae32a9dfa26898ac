#pragma once

#include "server/storage/HealthStore.h"
#include "server/storage/SqlShared.h"

namespace kalmora::server
{

/** What the health check and the metrics read, in SQL. */
class SqlHealthStore : public HealthStore
{
public:
    explicit SqlHealthStore (SqlShared& db);

    void ping (std::chrono::milliseconds within) override;
    PoolUsage poolUsage() const override;
    std::int64_t openReportCount() override;

private:
    SqlShared& db;
};

} // namespace kalmora::server
