#pragma once

#include "server/storage/QuotaStore.h"
#include "server/storage/SqlShared.h"

#include <mutex>
#include <unordered_map>

namespace kalmora::server
{

/** The counts behind throttling and quotas, in SQL. */
class SqlQuotaStore : public QuotaStore
{
public:
    explicit SqlQuotaStore (SqlShared& db);

    Taken take (const std::vector<Quota>& quotas) override;
    void giveBack (const std::vector<Quota>& quotas, std::int64_t at) override;
    bool takeReserved (const Quota& quota) override;
    int used (const std::string& key, int windowSeconds) override;

private:
    //==============================================================================
    SqlShared& db;

    /** What takeReserved() holds of each key's count, for its window. */
    struct Reserve
    {
        std::int64_t windowStart = 0, windowEnd = 0;
        int left = 0;
    };
    std::mutex reservesLock;
    std::unordered_map<std::string, Reserve> reserves;
};

} // namespace kalmora::server
