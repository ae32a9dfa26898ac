#pragma once

#include "server/http/Metrics.h"
#include "server/settings/Settings.h"
#include "server/storage/QuotaStore.h"

#include <string>

namespace kalmora::server
{

/** The quota on requests that look a player up by name (statistics, log-outs, player pages), per address
    and minute, counted in the storage like the other quotas so every server process applies it. */
class NameLookUps
{
public:
    NameLookUps (const Settings& settings, QuotaStore& storage, Metrics* metrics);

    /** Counts one look-up from this client address; false (and counted as a refusal) beyond the quota. */
    bool take (const std::string& address);

    static constexpr const char* refusal = "Too many look-ups from your address, try again in a minute";

private:
    const Settings& settings;
    QuotaStore& storage;
    Metrics* const metrics;
};

} // namespace kalmora::server
