#pragma once

#include "server/storage/GameStore.h"

#include <mutex>
#include <optional>
#include <vector>

namespace kalmora::server
{

/** What recent creations are drawings of, kept in memory to spare a database query per guess.
    A stored creation never changes, so every server process on the same database may keep its own. */
class GuessTargetCache
{
public:
    /** Holds at most `slots` creations; consecutive numbers never push each other out. */
    explicit GuessTargetCache (size_t slots);

    std::optional<GameStore::GuessTarget> find (std::int64_t creationId) const;
    void add (const GameStore::GuessTarget& target);

private:
    //==============================================================================
    mutable std::mutex lock;
    std::vector<GameStore::GuessTarget> entries;   // creationId 0 marks an empty slot
};

} // namespace kalmora::server
