#include "server/game/NameLookUps.h"

#include "server/http/ClientAddress.h"

NameLookUps::NameLookUps (const Settings& s, Storage& st, Metrics* m) : settings (s), storage (st), metrics (m)
{
}

bool NameLookUps::take (const std::string& address)
{
    if (settings.maxNameLookUpsPerAddressPerMinute == 0)
        return true;
    const std::vector<Storage::Quota> quota { { "lookup:" + ClientAddress::key (address), 60,
                                                (int) settings.maxNameLookUpsPerAddressPerMinute } };
    if (storage.take (quota).refused < 0)
        return true;
    if (metrics != nullptr)
        metrics->refused (Metrics::Refusal::nameLookUpsPerAddress);
    return false;
}
