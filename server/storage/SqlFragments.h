#pragma once

// Parts of the statements written once for both backends and for PostgreSQL's single-statement forms.

#include "server/storage/StorageRecords.h"

#include <cstdint>

/** The player named ?1 if logged in from address ?2 and used since ?3, and not suspended; the first part of
    the statements that act for a player. */
#define LOGGED_IN_PLAYER_SQL "SELECT users.id FROM users JOIN sessions ON sessions.user_id = users.id " \
                             "WHERE users.name = ?1 AND sessions.address = ?2 AND sessions.last_used > ?3 " \
                             "AND users.suspended = 0 LIMIT 1"

/** The player of the browser's log-in whose token hash is ?1, used since ?2, if not suspended. */
#define WEB_PLAYER_SQL "SELECT users.id FROM web_sessions JOIN users ON users.id = web_sessions.user_id " \
                       "WHERE web_sessions.token_hash = ?1 AND web_sessions.last_used > ?2 AND users.suspended = 0"

/** The creation ?4 and its creator, if it may be guessed: not hidden, its creator not suspended. */
#define VISIBLE_CREATION_SQL "SELECT c.id, c.user_id FROM creations c WHERE c.id = ?4 AND c.hidden = 0 " \
                             "AND c.creator_suspended = 0"

/** The name of player `user` as public pages show it: replaced while players' reports put it under review. */
#define PUBLIC_NAME_SQL(user) "CASE WHEN " user ".name_under_review = 0 THEN " user ".name ELSE '" KALMORA_NAME_UNDER_REVIEW "' END"

/** The first creation that may be guessed from number `pick` on, with its creator's public name. Whether a creation
    is out of the game is kept in its own row (hidden: 1 by a moderator, 2 by players' reports), so both planners
    walk the primary key from the pick and stop at the first that fits, instead of walking every creation of every
    player. */
#define VISIBLE_FROM_SQL(pick) "SELECT c.id, c.user_id, (SELECT " PUBLIC_NAME_SQL ("users") " FROM users WHERE users.id = c.user_id), " \
                               "c.subject_id, c.data FROM creations c WHERE c.id >= " pick " AND c.hidden = 0 " \
                               "AND c.creator_suspended = 0 ORDER BY c.id LIMIT 1"

// A pick that passes over creations: ?1 the requester's address, ?2 the earliest last use of a live log-in, ?3 a
// player (0: none), ?4 the shared account's name (see StorageRecords::PassOver).

/** The shared account's number. */
#define SHARED_PLAYER_SQL "(SELECT id FROM users WHERE name = ?4)"

/** True when creation `c` was made or solved by a player passed over. Each part is one seek of a key: the log-ins
    by player and address, the solves by player and creation, the log-ins of the address. */
#define PASSED_OVER_SQL "(c.user_id = ?3 " \
    "OR EXISTS (SELECT 1 FROM solves v WHERE v.user_id = ?3 AND v.creation_id = c.id AND ?3 <> " SHARED_PLAYER_SQL ") " \
    "OR EXISTS (SELECT 1 FROM sessions s WHERE s.user_id = c.user_id AND s.address = ?1 AND s.last_used > ?2 " \
    "AND s.user_id <> " SHARED_PLAYER_SQL ") " \
    "OR EXISTS (SELECT 1 FROM sessions s JOIN solves v ON v.user_id = s.user_id AND v.creation_id = c.id " \
    "WHERE s.address = ?1 AND s.last_used > ?2 AND s.user_id <> " SHARED_PLAYER_SQL "))"

/** True when someone not passed over has made a creation. Without it a pick for an address whose players made
    every creation (a load test's players, all on one address) would walk them all before giving up; with it the
    walk runs only where another creator exists, and stops at the first creation the players passed over neither
    made nor solved, so it is never longer than what they made and solved. */
#define OTHERS_LEFT_SQL "EXISTS (SELECT 1 FROM users u WHERE u.tri_created > 0 AND u.suspended = 0 AND u.id <> ?3 " \
    "AND (u.id = " SHARED_PLAYER_SQL " OR NOT EXISTS (SELECT 1 FROM sessions s WHERE s.user_id = u.id " \
    "AND s.address = ?1 AND s.last_used > ?2)))"

/** The first creation that may be guessed from number `pick` on that was neither made nor solved by a player passed
    over; `also` adds conditions. */
#define PASSING_OVER_FROM_SQL(pick, also) "SELECT c.id, c.user_id, (SELECT " PUBLIC_NAME_SQL ("users") " FROM users " \
    "WHERE users.id = c.user_id), c.subject_id, c.data FROM creations c WHERE c.id >= " pick " AND c.hidden = 0 " \
    "AND c.creator_suspended = 0 AND NOT " PASSED_OVER_SQL also " ORDER BY c.id LIMIT 1"

/** 1 when player `user` (an id) is the house account (its password hash is `house`) or the shared guest (named
    `guest`), whose creations rank nobody, else 0. */
#define UNRANKED_CREATOR_SQL(user, house, guest) "(SELECT count(*) FROM users u WHERE u.id = " user " " \
                                                 "AND (u.password_hash = " house " OR u.name = " guest "))"

/** When creation `creation` was last handed to network `network`, or null. */
#define HANDED_OUT_AT_SQL(network, creation) "SELECT max(handed_at) FROM handouts WHERE network = " network \
                                             " AND creation_id = " creation

/** The leaderboards' counters of a first solve, in an update of the solver's and the creator's rows: `seconds` is the
    solve's ranked time, or below 0 when it is not ranked; the solver gets a ranked solve and its seconds, the other
    row (the creator's) a ranked solve of their creation. */
#define RANKED_COUNTERS_SQL(solver, seconds) \
    "ranked_solves = ranked_solves + CASE WHEN id = " solver " AND " seconds " >= 0 THEN 1 ELSE 0 END, " \
    "ranked_seconds = ranked_seconds + CASE WHEN id = " solver " AND " seconds " >= 0 THEN " seconds " ELSE 0 END, " \
    "tri_ranked_solves = tri_ranked_solves + CASE WHEN id <> " solver " AND " seconds " >= 0 THEN 1 ELSE 0 END"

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
