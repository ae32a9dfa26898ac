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
    const std::vector<QuotaStore::Quota> quota { { "lookup:" + ClientAddress::key (address), 60,
                                                (int) settings.maxNameLookUpsPerAddressPerMinute } };
    if (storage.take (quota).refused < 0)
        return true;
    if (metrics != nullptr)
        metrics->refused (Metrics::Refusal::nameLookUpsPerAddress);
    return false;
}

} // namespace kalmora::server
