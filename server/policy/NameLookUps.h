#pragma once

#include "server/http/Metrics.h"
#include "server/policy/Quotas.h"
#include "server/storage/QuotaStore.h"

#include <string>

namespace kalmora::server
{

/** The quota on requests that look a player up by name (statistics, log-outs, player pages, report pages), per
    network and minute, counted in the storage like the other quotas so every server process applies it. */
class NameLookUps
{
public:
    NameLookUps (const Quotas& quotas, QuotaStore& storage, Metrics* metrics);

    /** Counts one look-up from this client address; false (and counted as a refusal) beyond the quota. */
    bool take (const std::string& address);

    /** What a refused client is told. */
    static const char* refusal() { return Quotas::rule (Quotas::Kind::nameLookUpsPerAddress).refusal; }

private:
    const Quotas& quotas;
    QuotaStore& storage;
    Metrics* const metrics;
};

} // namespace kalmora::server
