#pragma once

#include "server/policy/NameLookUps.h"
#include "server/storage/GameStore.h"

#include <string>

namespace kalmora::server
{

/** A player's figures, looked up by name under the name look-up quota. */
class Statistics
{
public:
    struct Outcome
    {
        enum class Kind { found, unknownName, tooManyLookUps };

        Outcome (Kind k, StorageRecords::Stats s = {}) : kind (k), stats (s) {}

        Kind kind;
        StorageRecords::Stats stats;
    };

    Statistics (GameStore& store, NameLookUps& nameLookUps);

    /** The figures of the player named, asked from that address. */
    Outcome of (const std::string& rawName, const std::string& address);

private:
    GameStore& store;
    NameLookUps& nameLookUps;
};

} // namespace kalmora::server
