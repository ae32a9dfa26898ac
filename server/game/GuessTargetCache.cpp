/*
 * A fixed table of guess targets under one mutex: each positive creation number maps to one slot,
 * and a later add overwrites it.
 */
#include "server/game/GuessTargetCache.h"

namespace kalmora::server
{

GuessTargetCache::GuessTargetCache (size_t slots) : entries (std::max<size_t> (1, slots))
{
}

std::optional<GameStore::GuessTarget> GuessTargetCache::find (std::int64_t creationId) const
{
    if (creationId <= 0)
        return std::nullopt;
    std::lock_guard<std::mutex> guard (lock);
    const auto& entry = entries[(size_t) creationId % entries.size()];
    // With 4 slots, 5 and 9 share slot 1, so the stored number must match.
    if (entry.creationId != creationId)
        return std::nullopt;
    return entry;
}

void GuessTargetCache::add (const GameStore::GuessTarget& target)
{
    if (target.creationId <= 0)
        return;
    std::lock_guard<std::mutex> guard (lock);
    entries[(size_t) target.creationId % entries.size()] = target;
}

} // namespace kalmora::server
