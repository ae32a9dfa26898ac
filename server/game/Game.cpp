/*
 * Builds the game's services over one shared store, readies the guest account and starter pack,
 * and passes upkeep and shutdown on to the store and accounts.
 */
#include "server/game/Game.h"

#include "server/game/StarterPack.h"

#include <algorithm>
#include <iostream>

namespace kalmora::server
{

// Members are built in the header's order, so quotas, subjects and targets must stay declared
// above the services that are handed them.
Game::Game (const Settings& s, GameStore& st, QuotaStore& counts, RequestFailures& failures, Metrics* metrics)
    : settings (s),
      quotas (s),
      nameLookUps (quotas, counts, metrics),
      subjects (SubjectList::load (s.effectiveSubjectsFile(), st)),
      store (st),
      accounts (s, st, counts, quotas, nameLookUps, failures, metrics),
      uploads (s, st, quotas, subjects, targets, metrics),
      guessing (st, quotas, subjects, targets, metrics),
      statistics (st, nameLookUps)
{
    accounts.prepare();
    if (const auto pack = settings.effectiveStarterPack(); ! pack.empty())
        StarterPack::addTo (store, pack, subjects, settings.maxTriBytes, settings.maxTriangles, std::cerr);
}

// A throttle window of 600 seconds gives 7200 here, one of 5400 gives 10800.
void Game::removeExpired()
{
    // Counts are kept for their longest window (an hour, or a longer throttle window) and one more.
    store.removeExpired ((int) std::max (3600u, settings.throttleWindowSeconds) * 2);
}

void Game::writeHandOuts()
{
    store.writeHandOuts();
}

void Game::stop()
{
    accounts.stop();
}

} // namespace kalmora::server
