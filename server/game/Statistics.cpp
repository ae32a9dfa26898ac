/*
 * Finds a player's statistics by name as typed. An overlong name is turned away before the look-up
 * quota is asked, while a name the store does not know has already passed through it.
 */
#include "server/game/Statistics.h"

#include "server/game/PlayerName.h"

namespace kalmora::server
{

Statistics::Statistics (GameStore& s, NameLookUps& n) : store (s), nameLookUps (n)
{
}

Statistics::Outcome Statistics::of (const std::string& rawName, const std::string& address)
{
    using Kind = Outcome::Kind;
    const auto name = PlayerName::normalise (rawName);
    if (! name)
        return { Kind::unknownName };
    if (! nameLookUps.take (address))
        return { Kind::tooManyLookUps };
    const auto stats = store.stats (*name);
    if (! stats)
        return { Kind::unknownName };
    return { Kind::found, *stats };
}

} // namespace kalmora::server
