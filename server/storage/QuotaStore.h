#pragma once

#include "server/storage/StorageRecords.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Counts of events in fixed windows of time (log-in failures, quotas), kept in the database so every server
    process on it applies the same limits. Every operation is safe to call from several threads at once. */
class QuotaStore : public StorageRecords
{
public:
    virtual ~QuotaStore() = default;

    /** Counts one event for every quota in its current window, all or none. */
    virtual Taken take (const std::vector<Quota>& quotas) = 0;
    /** Takes back what take() counted (the windows it counted in). */
    virtual void giveBack (const std::vector<Quota>& quotas, std::int64_t at) = 0;
    /** Counts one event as take() does, for quotas on requests that write nothing else: the count is taken
        from the database in shares of a sixteenth of the limit, kept in this process, so most events need no
        statement. Never admits more than the limit; with several processes a few events may be refused
        early, by what other processes hold unused. */
    virtual bool takeReserved (const Quota& quota) = 0;

    /** Events counted under the key in its current window. */
    virtual int used (const std::string& key, int windowSeconds) = 0;
};

} // namespace kalmora::server
