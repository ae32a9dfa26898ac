#include "server/storage/postgres/PostgresGameStore.h"

#include "server/storage/SqlFragments.h"

#include <regex>

namespace kalmora::server
{

PostgresGameStore::PostgresGameStore (SqlShared& shared, QuotaStore& q) : SqlGameStore (shared, q)
{
}

std::string PostgresGameStore::pickFunction()
{
    // The same steps in the same order as PICK_SQL; the function's arguments are its parameters.
    static const char* const body =
        "DECLARE v_other bigint := " OTHER_CREATOR_SQL "; v_pick bigint; "
        "BEGIN "
        "IF v_other IS NOT NULL THEN "
        "v_pick := " DRAWN_FITTING_SQL ("?5") "; "
        "IF v_pick IS NULL THEN v_pick := " DRAWN_FITTING_SQL ("?6") "; END IF; "
        "IF v_pick IS NULL THEN v_pick := " DRAWN_FITTING_SQL ("?7") "; END IF; "
        "IF v_pick IS NULL THEN v_pick := " PICK_WINDOWS_STEP ("v_other") "; END IF; "
        "END IF; "
        "IF v_pick IS NULL THEN v_pick := " PICK_ANY_DRAWN_STEP "; END IF; "
        "IF v_pick IS NULL AND v_other IS NOT NULL THEN v_pick := " FIRST_OF_SQL ("v_other") "; END IF; "
        "RETURN v_pick; "
        "END";
    // Made once: every connection runs the same text. It answers the number only: the statement reads the
    // creation itself, which spares copying its data through the function's result.
    static const std::string function =
        "CREATE OR REPLACE FUNCTION pg_temp.kalmora_pick (text, bigint, bigint, bigint, bigint, bigint, bigint, bigint) "
        "RETURNS bigint STABLE LANGUAGE plpgsql AS $pick$ " + std::regex_replace (body, std::regex ("\\?([1-8])"), "$$$1") + " $pick$";
    return function;
}

const char* PostgresGameStore::pickStatement() const
{
    return PICKED_SQL ("(SELECT pg_temp.kalmora_pick (CAST(?1 AS TEXT), CAST(?2 AS BIGINT), CAST(?3 AS BIGINT), "
                       "CAST(?4 AS BIGINT), CAST(?5 AS BIGINT), CAST(?6 AS BIGINT), CAST(?7 AS BIGINT), CAST(?8 AS BIGINT)))");
}

//==============================================================================
namespace
{
    /** A quota's place in a single statement: its key ('' for none), window and limit. */
    struct Slot
    {
        std::string key;
        std::int64_t windowStart = 0;
        std::int64_t limit = 0;
    };

    Slot slot (const std::vector<StorageRecords::Quota>& quotas, size_t i, std::int64_t at)
    {
        if (i >= quotas.size())
            return {};
        const auto& q = quotas[i];
        return { q.key, windowStart (at, q.windowSeconds), q.limit };
    }

    /** Whether the single statements' slots hold the charge: two checked quotas, three counted ones. */
    bool fits (const StorageRecords::Charge& charge)
    {
        return charge.checked.size() <= 2 && charge.counted.size() <= 3;
    }
}

/** A charge's quotas as part of a single statement, once the rows named by `gate` are there: refused while either
    checked quota (parameters c0, c1, c2: key, window, limit; d0...) or any counted one (a0..., b0..., e0...) is at its
    limit as the statement finds them, else the counted ones are counted one after the other, each under its row's
    lock as take() counts. `quota_full` names the slots found at their limit (1 to 5), `quota_passed1` has a row once
    the first counted one is counted, `quota_passed2` once the second is, `quota_charged` once all are; a slot with
    the key '' is empty. */
#define QUOTA_AT_LIMIT_SQL(slot, k, w, l) \
    "SELECT " slot " AS slot FROM counters WHERE ?" k "::text <> '' AND key = ?" k "::text " \
    "AND window_start = ?" w "::bigint AND ?" l "::bigint > 0 AND count >= ?" l "::bigint"
#define QUOTA_COUNT_SQL(from, k, w, l) \
    "INSERT INTO counters (key, window_start, count) SELECT ?" k "::text, ?" w "::bigint, 1 FROM " from " " \
    "WHERE ?" k "::text <> '' ON CONFLICT (key, window_start) DO UPDATE SET count = counters.count + 1 " \
    "WHERE ?" l "::bigint = 0 OR counters.count < ?" l "::bigint RETURNING 1"
#define QUOTA_PASSED_SQL(from, k, counted) "SELECT 1 FROM " from " WHERE ?" k "::text = '' OR EXISTS (SELECT 1 FROM " counted ")"
#define CHARGE_SQL(gate, c0, c1, c2, d0, d1, d2, a0, a1, a2, b0, b1, b2, e0, e1, e2) \
    "quota_full AS (" QUOTA_AT_LIMIT_SQL ("1", c0, c1, c2) " UNION ALL " QUOTA_AT_LIMIT_SQL ("2", d0, d1, d2) \
    " UNION ALL " QUOTA_AT_LIMIT_SQL ("3", a0, a1, a2) " UNION ALL " QUOTA_AT_LIMIT_SQL ("4", b0, b1, b2) \
    " UNION ALL " QUOTA_AT_LIMIT_SQL ("5", e0, e1, e2) "), " \
    "quota_open AS (SELECT 1 FROM " gate " WHERE NOT EXISTS (SELECT 1 FROM quota_full)), " \
    "quota_first AS (" QUOTA_COUNT_SQL ("quota_open", a0, a1, a2) "), " \
    "quota_passed1 AS (" QUOTA_PASSED_SQL ("quota_open", a0, "quota_first") "), " \
    "quota_second AS (" QUOTA_COUNT_SQL ("quota_passed1", b0, b1, b2) "), " \
    "quota_passed2 AS (" QUOTA_PASSED_SQL ("quota_passed1", b0, "quota_second") "), " \
    "quota_third AS (" QUOTA_COUNT_SQL ("quota_passed2", e0, e1, e2) "), " \
    "quota_charged AS (" QUOTA_PASSED_SQL ("quota_passed2", e0, "quota_third") ") "

/** The single statements' four columns of the charge: the first slot found at its limit (or null), whether the first
    counted quota was counted, whether the first two were, whether all were. */
#define CHARGE_OUTCOME_SQL "(SELECT min(slot) FROM quota_full), (SELECT count(*) FROM quota_passed1), " \
                           "(SELECT count(*) FROM quota_passed2), (SELECT count(*) FROM quota_charged)"

StorageRecords::Written PostgresGameStore::charged (const SqlConnection::Rows& outcome, size_t column, const Charge& charge,
                                                  std::int64_t at)
{
    if (! outcome.isNull (0, column))
    {
        const auto slot = (size_t) outcome.integer (0, column);
        return { WriteResult::refused, slot <= 2 ? charge.checked[slot - 1].key : charge.counted[slot - 3].key, 0 };
    }
    // Below, a request in parallel reached a limit after this statement looked; all or none, so what was counted
    // before goes back.
    for (size_t i = 0; i < 3; ++i)
        if (outcome.integer (0, column + 1 + i) == 0)
        {
            counts.giveBack ({ charge.counted.begin(), charge.counted.begin() + (std::ptrdiff_t) i }, at);
            return { WriteResult::refused, charge.counted[i].key, 0 };
        }
    return {};
}

StorageRecords::Written PostgresGameStore::addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                                               const std::string& data, const Charge& charge)
{
    if (! fits (charge))
        return SqlGameStore::addCreation (name, address, subjectId, data, charge);
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    const auto q = slot (charge.checked, 0, now), r = slot (charge.checked, 1, now), a = slot (charge.counted, 0, now),
               b = slot (charge.counted, 1, now), e = slot (charge.counted, 2, now);
    // The log-in check, the quotas, the creation, the player's count and the log-in's last use in one statement.
    const auto made = c->run ("WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
                              CHARGE_SQL ("player", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20",
                                          "21", "22") ", "
                              "made AS (INSERT INTO creations (user_id, subject_id, data, created_at) "
                              "SELECT id, ?4::bigint, ?5::text, ?6::bigint FROM player, quota_charged RETURNING id, user_id), "
                              "counted AS (UPDATE users SET tri_created = tri_created + 1 "
                              "WHERE id IN (SELECT user_id FROM made)), "
                              "touched AS (UPDATE sessions SET last_used = ?6::bigint WHERE user_id IN (SELECT user_id FROM made) "
                              "AND address = ?2 AND last_used < ?7::bigint) "
                              "SELECT (SELECT id FROM player), (SELECT id FROM made), " CHARGE_OUTCOME_SQL,
                              { name, address, db.liveSince (now), subjectId, data, now, now - touchEvery,
                                q.key, q.windowStart, q.limit, r.key, r.windowStart, r.limit, a.key, a.windowStart, a.limit,
                                b.key, b.windowStart, b.limit, e.key, e.windowStart, e.limit });
    if (made.isNull (0, 0))
        return { WriteResult::notLoggedIn, {}, 0 };
    if (made.isNull (0, 1))
        return charged (made, 2, charge, now);
    return { WriteResult::done, {}, made.integer (0, 1) };
}

StorageRecords::Written PostgresGameStore::recordGuess (const Guesser& who, const Guess& guess, const Charge& charge)
{
    if (! fits (charge))
        return SqlGameStore::recordGuess (who, guess, charge);
    const auto g = withHandOut (guess);
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    const auto q = slot (charge.checked, 0, now), r = slot (charge.checked, 1, now), a = slot (charge.counted, 0, now),
               b = slot (charge.counted, 1, now), e = slot (charge.counted, 2, now);
    // One statement, so one transaction and one round trip: the log-in check, whether the creation may be
    // guessed, the quotas, the guess and the desktop log-in's last use. A right guess also adds the first solve of
    // someone else's creation and, when that solve is new, both players' counters and the creation's, and the
    // leaderboards' counters when the solve is ranked (timed from the server's hand-out, on a creation neither the
    // house account's nor the guest's). Its creation row is locked first and the players' rows in the order of their
    // numbers, so solves cannot deadlock.
    // ?1 the player's name or the browser log-in's token hash, ?2 the address (empty for a browser), ?3 the
    // earliest last use of a live log-in; for a right guess ?12 the time it was handed out when the caller knows it
    // (else null), ?13 the network whose hand-outs tell it, ?14 the house account's password hash, ?15 the guest's
    // name, ?16 the most seconds a solve counts.
    #define DESKTOP_PLAYER LOGGED_IN_PLAYER_SQL
    #define BROWSER_PLAYER "SELECT users.id FROM web_sessions JOIN users ON users.id = web_sessions.user_id " \
                           "WHERE web_sessions.token_hash = ?1 AND ?2::text = '' AND web_sessions.last_used > ?3 " \
                           "AND users.suspended = 0"
    #define DESKTOP_TOUCH "UPDATE sessions SET last_used = ?9::bigint WHERE user_id IN (SELECT user_id FROM guess) " \
                          "AND address = ?2 AND last_used < ?10::bigint"
    #define BROWSER_TOUCH "SELECT 1 WHERE ?10::bigint IS NOT NULL"
    #define RIGHT_GUESS_SQL(player, touch) "WITH player AS (" player "), " \
        "visible AS (" VISIBLE_CREATION_SQL " FOR NO KEY UPDATE OF c), " \
        CHARGE_SQL ("player, visible", "17", "18", "19", "20", "21", "22", "23", "24", "25", "26", "27", "28", "29", "30", "31") ", " \
        "guess AS (INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) " \
        "SELECT player.id, ?4::bigint, ?5::text, 1, ?6::bigint, ?7::bigint, ?8::bigint, ?9::bigint " \
        "FROM player, visible, quota_charged RETURNING user_id), " \
        "solve AS (INSERT INTO solves (user_id, creation_id) " \
        "SELECT guess.user_id, ?4::bigint FROM guess, visible WHERE visible.user_id <> guess.user_id " \
        "ON CONFLICT DO NOTHING RETURNING user_id), " \
        "handed AS (SELECT coalesce(?12::bigint, (" HANDED_OUT_AT_SQL ("?13::text", "?4::bigint") ")) AS at), " \
        "ranked AS (SELECT least(greatest(?9::bigint - handed.at, 0), ?16::bigint) AS seconds FROM handed, visible " \
        "WHERE handed.at IS NOT NULL AND " UNRANKED_CREATOR_SQL ("visible.user_id", "?14::text", "?15::text") " = 0), " \
        "players AS (SELECT id FROM users WHERE EXISTS (SELECT 1 FROM solve) " \
        "AND id IN ((SELECT user_id FROM solve), (SELECT user_id FROM visible)) ORDER BY id FOR NO KEY UPDATE), " \
        "counted AS (UPDATE users SET " \
        "guesses_solved = guesses_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 1 ELSE 0 END, " \
        "guess_solve_seconds = guess_solve_seconds " \
        "+ CASE WHEN id = (SELECT user_id FROM solve) THEN ?11::bigint ELSE 0 END, " \
        "tri_solved = tri_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE 1 END, " \
        "tri_solve_seconds = tri_solve_seconds " \
        "+ CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE ?11::bigint END, " \
        RANKED_COUNTERS_SQL ("(SELECT user_id FROM solve)", "coalesce((SELECT seconds FROM ranked), -1)") " " \
        "WHERE id IN (SELECT id FROM players)), " \
        "creation_counted AS (UPDATE creations SET solve_count = solve_count + 1, " \
        "solve_seconds = solve_seconds + ?11::bigint WHERE id = ?4::bigint AND EXISTS (SELECT 1 FROM solve)), " \
        "touched AS (" touch ") " \
        "SELECT (SELECT id FROM player), (SELECT id FROM visible), " CHARGE_OUTCOME_SQL ", " \
        "(SELECT count(*) FROM visible, player WHERE visible.user_id = player.id)"
    #define WRONG_GUESS_SQL(player, touch) "WITH player AS (" player "), " \
        "visible AS (" VISIBLE_CREATION_SQL "), " \
        CHARGE_SQL ("player, visible", "11", "12", "13", "14", "15", "16", "17", "18", "19", "20", "21", "22", "23", "24", "25") ", " \
        "guess AS (INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) " \
        "SELECT player.id, ?4::bigint, ?5::text, 0, ?6::bigint, ?7::bigint, ?8::bigint, ?9::bigint " \
        "FROM player, visible, quota_charged RETURNING user_id), " \
        "touched AS (" touch ") " \
        "SELECT (SELECT id FROM player), (SELECT id FROM visible), " CHARGE_OUTCOME_SQL ", " \
        "(SELECT count(*) FROM visible, player WHERE visible.user_id = player.id)"
    const bool browser = ! who.webSession.empty();
    const char* const statement = g.right ? (browser ? RIGHT_GUESS_SQL (BROWSER_PLAYER, BROWSER_TOUCH)
                                                     : RIGHT_GUESS_SQL (DESKTOP_PLAYER, DESKTOP_TOUCH))
                                          : (browser ? WRONG_GUESS_SQL (BROWSER_PLAYER, BROWSER_TOUCH)
                                                     : WRONG_GUESS_SQL (DESKTOP_PLAYER, DESKTOP_TOUCH));
    #undef WRONG_GUESS_SQL
    #undef RIGHT_GUESS_SQL
    #undef BROWSER_TOUCH
    #undef DESKTOP_TOUCH
    #undef BROWSER_PLAYER
    #undef DESKTOP_PLAYER
    const auto& player = browser ? who.webSession : who.name;
    const auto& address = browser ? std::string() : who.address;
    const auto handedAt = g.handedAt > 0 ? SqlConnection::Param (g.handedAt) : SqlConnection::Param (nullptr);
    const auto outcome = g.right
        ? c->run (statement, { player, address, db.liveSince (now), g.creationId, g.answer, g.timeSpent, g.hints, g.tries, now,
                               now - touchEvery, g.countedSeconds, handedAt, g.handedTo, houseNoPassword, guestName,
                               Guess::maxCountedSeconds, q.key, q.windowStart, q.limit, r.key, r.windowStart, r.limit,
                               a.key, a.windowStart, a.limit, b.key, b.windowStart, b.limit, e.key, e.windowStart, e.limit })
        : c->run (statement, { player, address, db.liveSince (now), g.creationId, g.answer, g.timeSpent, g.hints, g.tries, now,
                               now - touchEvery, q.key, q.windowStart, q.limit, r.key, r.windowStart, r.limit, a.key,
                               a.windowStart, a.limit, b.key, b.windowStart, b.limit, e.key, e.windowStart, e.limit });
    if (outcome.empty() || outcome.isNull (0, 0))
        return { WriteResult::notLoggedIn, {}, 0 };
    if (outcome.isNull (0, 1))
        return { WriteResult::unknownCreation, {}, 0 };
    auto written = charged (outcome, 2, charge, now);
    written.ownCreation = written.result == WriteResult::done && outcome.integer (0, 6) != 0;
    return written;
}

} // namespace kalmora::server
