#pragma once

#include "server/storage/StorageRecords.h"

#include <chrono>
#include <cstdint>

namespace kalmora::server
{

/** What the health check and the metrics read of the database. Every operation is safe to call from several
    threads at once. */
class HealthStore : public StorageRecords
{
public:
    virtual ~HealthStore() = default;

    /** Throws StorageError unless the database answers within the time. */
    virtual void ping (std::chrono::milliseconds within) = 0;

    /** The connection pool's figures, for the operator. */
    virtual PoolUsage poolUsage() const = 0;

    /** Reports that wait for an operator's review. */
    virtual std::int64_t openReportCount() = 0;
};

} // namespace kalmora::server
