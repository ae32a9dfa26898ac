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

/** The solves from which the schema's partial indexes creations_revealed and creations_revealed_by_user hold a
    creation: the gallery's default. A gallery that asks for at least that many walks them; one that asks for fewer
    walks the creations that may be guessed. Part of a released migration: never change it. */
#define REVEALED_INDEX_SOLVES "3"

/** Creation `c` may be guessed: neither hidden nor by a suspended player (the condition of the partial indexes
    creations_in_game and creations_in_game_by_user, written out so that both planners use them). */
#define IN_GAME_SQL(c) c ".hidden = 0 AND " c ".creator_suspended = 0"

// The random pick: ?1 the requester's address, ?2 the earliest last use of a live log-in, ?3 a player (0: none),
// ?4 the shared account's number (see StorageRecords::PassOver), ?5 to ?8 random numbers of 0 and more.
#define PICK_PLAYER "CAST(?3 AS BIGINT)"
#define PICK_SHARED "CAST(?4 AS BIGINT)"

/** True when player `u` is passed over: the player asking, or anyone but the shared account logged in from the
    address. One key of the log-ins. */
#define PASSED_OVER_PLAYER_SQL(u) "(" u " = " PICK_PLAYER " OR (" u " <> " PICK_SHARED " AND EXISTS (SELECT 1 FROM " \
    "sessions s WHERE s.user_id = " u " AND s.address = ?1 AND s.last_used > ?2)))"

/** The last use from which an address's log-ins count for what they solved: its 16 latest (and any used in the
    same second as the 16th), so the accounts of one address cannot make every pick from it look at thousands. */
#define RECENT_AT_ADDRESS_SQL "coalesce((SELECT last_used FROM sessions WHERE address = ?1 AND last_used > ?2 " \
    "ORDER BY last_used DESC LIMIT 1 OFFSET 15), 0)"

/** True when row `c` (columns id, solve_count) was solved by the player asking or by one of the address's recent
    log-ins. A creation nobody solved is known from its row. */
#define SOLVED_BY_PASSED_OVER_SQL(c) "(" c ".solve_count > 0 AND ((" PICK_PLAYER " <> 0 AND " PICK_PLAYER " <> " \
    PICK_SHARED " AND EXISTS (SELECT 1 FROM solves v WHERE v.user_id = " PICK_PLAYER " AND v.creation_id = " c ".id)) " \
    "OR EXISTS (SELECT 1 FROM sessions s JOIN solves v ON v.user_id = s.user_id AND v.creation_id = " c ".id " \
    "WHERE s.address = ?1 AND s.last_used > ?2 AND s.last_used >= " RECENT_AT_ADDRESS_SQL " AND s.user_id <> " \
    PICK_SHARED ")))"

/** True when row `c` (columns id, user_id, solve_count) is neither made nor solved by a player passed over. */
#define FITS_PICK_SQL(c) "NOT " PASSED_OVER_PLAYER_SQL (c ".user_id") " AND NOT " SOLVED_BY_PASSED_OVER_SQL (c)

/** The first creation that may be guessed from a number drawn with `random` (one seek), or the first of all. */
#define DRAWN_SQL(random) "coalesce((SELECT min(x.id) FROM creations x WHERE x.id >= 1 + CAST(" random " AS BIGINT) " \
    "% (SELECT max(id) FROM creations) AND " IN_GAME_SQL ("x") "), " \
    "(SELECT min(x.id) FROM creations x WHERE x.id > 0 AND " IN_GAME_SQL ("x") "))"

/** The creation drawn with `random` if it fits. */
#define DRAWN_FITTING_SQL(random) "(SELECT p.id FROM creations p WHERE p.id = " DRAWN_SQL (random) " AND " \
    FITS_PICK_SQL ("p") ")"

/** The first creator, by number, of a creation that may be guessed who is not passed over, among the first 64
    creators: one key each, so it costs what the players passed over number, not what they made. */
#define OTHER_CREATOR_SQL "(SELECT o.id FROM (SELECT u.id FROM users u WHERE u.id > 0 AND u.tri_created > 0 " \
    "AND u.suspended = 0 ORDER BY u.id LIMIT 64) o WHERE NOT " PASSED_OVER_PLAYER_SQL ("o.id") " AND EXISTS " \
    "(SELECT 1 FROM creations x WHERE x.user_id = o.id AND " IN_GAME_SQL ("x") ") LIMIT 1)"

/** Creator `u`'s first and last creation that may be guessed. */
#define FIRST_OF_SQL(u) "(SELECT min(x.id) FROM creations x WHERE x.user_id = " u " AND " IN_GAME_SQL ("x") ")"
#define LAST_OF_SQL(u) "(SELECT max(x.id) FROM creations x WHERE x.user_id = " u " AND " IN_GAME_SQL ("x") ")"

/** A creation of creator `u` drawn with ?8 among their numbers. */
#define ENTRY_OF_SQL(u) "coalesce((SELECT min(x.id) FROM creations x WHERE x.user_id = " u " AND x.id >= " \
    FIRST_OF_SQL (u) " + CAST(?8 AS BIGINT) % (" LAST_OF_SQL (u) " - " FIRST_OF_SQL (u) " + 1) AND " \
    IN_GAME_SQL ("x") "), " FIRST_OF_SQL (u) ")"

/** The first creation that fits among the 64 from creation `from` of creator `u` on, by creator and number: the
    rest of that creator's, then the next creators'. */
#define WINDOW_FITTING_SQL(u, from) "(SELECT w.id FROM (SELECT * FROM (SELECT x.id, x.user_id, x.solve_count " \
    "FROM creations x WHERE x.user_id = " u " AND x.id >= " from " AND " IN_GAME_SQL ("x") " ORDER BY x.id LIMIT 64) a " \
    "UNION ALL SELECT * FROM (SELECT x.id, x.user_id, x.solve_count FROM creations x WHERE x.user_id > " u " AND " \
    IN_GAME_SQL ("x") " ORDER BY x.user_id, x.id LIMIT 64) b LIMIT 64) w WHERE " FITS_PICK_SQL ("w") " LIMIT 1)"

// The random pick's steps, each a number or null; PICK_SQL tries them in this order in one statement, and
// PostgreSQL's pick function one after the other (see PostgresGameStore), so only the steps it needs are started.
// While OTHER_CREATOR_SQL finds nobody, the three draws and the windows are skipped.

/** Another creator `other`'s 64 creations from one drawn at random, then from their first. */
#define PICK_WINDOWS_STEP(other) "coalesce(" WINDOW_FITTING_SQL (other, ENTRY_OF_SQL (other)) ", " \
    WINDOW_FITTING_SQL (other, FIRST_OF_SQL (other)) ")"
/** Everything left being made or solved by players passed over: the first drawn unless it is the player's own. */
#define PICK_ANY_DRAWN_STEP "(SELECT p.id FROM creations p WHERE p.id = " DRAWN_SQL ("?5") " AND p.user_id <> " PICK_PLAYER ")"

/** The creation numbered `id`, with its creator's public name: what a pick answers. */
#define PICKED_SQL(id) "SELECT c.id, c.user_id, (SELECT " PUBLIC_NAME_SQL ("users") " FROM users WHERE users.id = c.user_id), " \
    "c.subject_id, c.data FROM creations c WHERE c.id = " id

/** A creation that may be guessed, with its creator's public name, for a player: three numbers drawn at random,
    each one seek and a few keys to check, so a game where little is passed over is answered at once; then, where
    another creator is left, 64 creations from one of theirs drawn at random and 64 from their first; then,
    everything left being made or solved by players passed over, the first drawn unless it is the player's own,
    else the first other creator's. Never one of the player's own, and no step walks further than a bounded number
    of rows, however much the players passed over made or solved. */
#define PICK_SQL PICKED_SQL ("coalesce((SELECT coalesce(" DRAWN_FITTING_SQL ("?5") ", " DRAWN_FITTING_SQL ("?6") ", " \
    DRAWN_FITTING_SQL ("?7") ", " PICK_WINDOWS_STEP ("f.id") ") FROM (SELECT " OTHER_CREATOR_SQL " AS id LIMIT 1) f " \
    "WHERE f.id IS NOT NULL), " PICK_ANY_DRAWN_STEP ", " FIRST_OF_SQL (OTHER_CREATOR_SQL) ")")

/** 1 when player `user` (an id) is the house account (its password hash is `house`) or the shared guest (named
    `guest`), whose creations rank nobody, else 0. */
#define UNRANKED_CREATOR_SQL(user, house, guest) "(SELECT count(*) FROM users u WHERE u.id = " user " " \
                                                 "AND (u.password_hash = " house " OR u.name = " guest "))"

/** Notes creation `creation` as handed to network `network` at `now`: the creation's own place if the network holds
    it, else the next free one, else the oldest, so at most `limit` rows for each network whoever asks how often. Two
    picks at once may take one place; the later stays. `from` is the statement's FROM, if it has one. */
#define HAND_OUT_SQL(network, creation, now, limit, from) "INSERT INTO handouts (network, slot, creation_id, handed_at) " \
    "SELECT CAST(" network " AS TEXT), coalesce((SELECT slot FROM handouts WHERE network = " network " AND creation_id = " \
    creation " LIMIT 1), CASE WHEN (SELECT count(*) FROM handouts WHERE network = " network ") < CAST(" limit " AS BIGINT) " \
    "THEN (SELECT count(*) FROM handouts WHERE network = " network ") ELSE (SELECT slot FROM handouts WHERE network = " \
    network " ORDER BY handed_at, slot LIMIT 1) END), " creation ", CAST(" now " AS BIGINT) " from " WHERE true " \
    "ON CONFLICT (network, slot) DO UPDATE SET creation_id = excluded.creation_id, handed_at = excluded.handed_at"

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
