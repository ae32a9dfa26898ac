#include "server/game/NameLookUps.h"

#include "server/http/ClientAddress.h"

namespace kalmora::server
{

NameLookUps::NameLookUps (const Settings& s, QuotaStore& st, Metrics* m) : settings (s), storage (st), metrics (m)
{
}

bool NameLookUps::take (const std::string& address)
{
    if (settings.maxNameLookUpsPerAddressPerMinute == 0)
        return true;
    // Look-ups write nothing else, so most of them should not write a count either.
    if (storage.takeReserved ({ "lookup:" + ClientAddress::key (address), 60, (int) settings.maxNameLookUpsPerAddressPerMinute }))
        return true;
    if (metrics != nullptr)
        metrics->refused (Metrics::Refusal::nameLookUpsPerAddress);
    return false;
}

} // namespace kalmora::server
