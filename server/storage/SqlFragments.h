#pragma once

// Parts of the statements written once for both backends and for PostgreSQL's single-statement forms.

#include <cstdint>

/** The player named ?1 if logged in from address ?2 and used since ?3, and not suspended; the first part of
    the statements that act for a player. */
#define LOGGED_IN_PLAYER_SQL "SELECT users.id FROM users JOIN sessions ON sessions.user_id = users.id " \
                             "WHERE users.name = ?1 AND sessions.address = ?2 AND sessions.last_used > ?3 " \
                             "AND users.suspended = 0 LIMIT 1"

/** The creation ?4 and its creator, if it may be guessed: not hidden, its creator not suspended. */
#define VISIBLE_CREATION_SQL "SELECT c.id, c.user_id FROM creations c WHERE c.id = ?4 AND c.hidden = 0 " \
                             "AND c.creator_suspended = 0"

/** The first creation that may be guessed from number `pick` on, with its creator's name. Whether a creation
    is out of the game is kept in its own row, so both planners walk the primary key from the pick and stop at
    the first that fits, instead of walking every creation of every player. */
#define VISIBLE_FROM_SQL(pick) "SELECT c.id, c.user_id, (SELECT name FROM users WHERE users.id = c.user_id), " \
                               "c.subject_id, c.data FROM creations c WHERE c.id >= " pick " AND c.hidden = 0 " \
                               "AND c.creator_suspended = 0 ORDER BY c.id LIMIT 1"

namespace kalmora::server
{

/** A log-in's last use is written at most once an hour, so using it costs no write most of the time. */
constexpr std::int64_t touchEvery = 3600;

/** The start of the window of a quota's count that `at` falls in. */
constexpr std::int64_t windowStart (std::int64_t at, int windowSeconds)
{
    return windowSeconds > 0 ? at - at % windowSeconds : at;
}

} // namespace kalmora::server
