#include "server/policy/NameLookUps.h"


namespace kalmora::server
{

NameLookUps::NameLookUps (const Quotas& q, QuotaStore& st, Metrics* m) : quotas (q), storage (st), metrics (m)
{
}

bool NameLookUps::take (const std::string& address)
{
    const auto quota = quotas.make (Quotas::Kind::nameLookUpsPerAddress, quotas.network (address));
    // Look-ups write nothing else, so most of them should not write a count either.
    if (! quota || storage.takeReserved (*quota))
        return true;
    if (metrics != nullptr)
        metrics->refused (Quotas::rule (Quotas::Kind::nameLookUpsPerAddress).reason);
    return false;
}

} // namespace kalmora::server
