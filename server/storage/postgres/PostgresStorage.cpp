#include "server/storage/postgres/PostgresStorage.h"

#include "server/storage/SqlFragments.h"
#include "server/storage/postgres/PostgresConnection.h"

namespace kalmora::server
{

PostgresStorage::PostgresStorage (const std::string& url, const Options& options, Clock& c)
    : SqlStorage (c, options, [url, timeout = options.timeout] { return std::make_unique<PostgresConnection> (url, timeout); },
                  std::make_unique<PostgresConnection> (url, options.timeout))
{
}

//==============================================================================
std::optional<std::int64_t> PostgresStorage::addCreation (const std::string& name, const std::string& address,
                                                          std::int64_t subjectId, const std::string& data)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    // The log-in check, the creation, the player's count and the log-in's last use in one statement.
    const auto made = c->run ("WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
                              "made AS (INSERT INTO creations (user_id, subject_id, data, created_at) "
                              "SELECT id, ?4::bigint, ?5::text, ?6::bigint FROM player RETURNING id, user_id), "
                              "counted AS (UPDATE users SET tri_created = tri_created + 1 "
                              "WHERE id IN (SELECT user_id FROM made)), "
                              "touched AS (UPDATE sessions SET last_used = ?6::bigint WHERE user_id IN (SELECT user_id FROM made) "
                              "AND address = ?2 AND last_used < ?7::bigint) "
                              "SELECT id FROM made",
                              { name, address, liveSince (now), subjectId, data, now, now - touchEvery });
    if (made.empty())
        return std::nullopt;
    return made.integer (0, 0);
}

Storage::GuessResult PostgresStorage::recordGuess (const std::string& name, const std::string& address, const Guess& g)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    // One statement, so one transaction and one round trip: the log-in check, whether the creation may be
    // guessed, the guess and the log-in's last use. A right guess also adds the first solve of someone
    // else's creation and, when that solve is new, both players' counters and the creation's. Its creation
    // row is locked first and the players' rows in the order of their numbers, so solves cannot deadlock.
    const auto outcome = g.right
        ? c->run ("WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
                  "visible AS (" VISIBLE_CREATION_SQL " FOR NO KEY UPDATE OF c), "
                  "guess AS (INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
                  "SELECT player.id, ?4::bigint, ?5::text, 1, ?6::bigint, ?7::bigint, ?8::bigint, ?9::bigint "
                  "FROM player, visible RETURNING user_id), "
                  "solve AS (INSERT INTO solves (user_id, creation_id) "
                  "SELECT guess.user_id, ?4::bigint FROM guess, visible WHERE visible.user_id <> guess.user_id "
                  "ON CONFLICT DO NOTHING RETURNING user_id), "
                  "players AS (SELECT id FROM users WHERE EXISTS (SELECT 1 FROM solve) "
                  "AND id IN ((SELECT user_id FROM solve), (SELECT user_id FROM visible)) ORDER BY id FOR NO KEY UPDATE), "
                  "counted AS (UPDATE users SET "
                  "guesses_solved = guesses_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 1 ELSE 0 END, "
                  "guess_solve_seconds = guess_solve_seconds "
                  "+ CASE WHEN id = (SELECT user_id FROM solve) THEN ?11::bigint ELSE 0 END, "
                  "tri_solved = tri_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE 1 END, "
                  "tri_solve_seconds = tri_solve_seconds "
                  "+ CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE ?11::bigint END "
                  "WHERE id IN (SELECT id FROM players)), "
                  "creation_counted AS (UPDATE creations SET solve_count = solve_count + 1, "
                  "solve_seconds = solve_seconds + ?11::bigint WHERE id = ?4::bigint AND EXISTS (SELECT 1 FROM solve)), "
                  "touched AS (UPDATE sessions SET last_used = ?9::bigint WHERE user_id IN (SELECT user_id FROM guess) "
                  "AND address = ?2 AND last_used < ?10::bigint) "
                  "SELECT (SELECT id FROM player), (SELECT id FROM visible)",
                  { name, address, liveSince (now), g.creationId, g.answer, g.timeSpent, g.hints, g.tries, now,
                    now - touchEvery, g.countedSeconds })
        : c->run ("WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
                  "visible AS (" VISIBLE_CREATION_SQL "), "
                  "guess AS (INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
                  "SELECT player.id, ?4::bigint, ?5::text, 0, ?6::bigint, ?7::bigint, ?8::bigint, ?9::bigint "
                  "FROM player, visible RETURNING user_id), "
                  "touched AS (UPDATE sessions SET last_used = ?9::bigint WHERE user_id IN (SELECT user_id FROM guess) "
                  "AND address = ?2 AND last_used < ?10::bigint) "
                  "SELECT (SELECT id FROM player), (SELECT id FROM visible)",
                  { name, address, liveSince (now), g.creationId, g.answer, g.timeSpent, g.hints, g.tries, now,
                    now - touchEvery });
    if (outcome.empty() || outcome.isNull (0, 0))
        return GuessResult::notLoggedIn;
    return outcome.isNull (0, 1) ? GuessResult::unknownCreation : GuessResult::recorded;
}

SqlConnection::Rows PostgresStorage::pickFrom (SqlConnection& c, const PassOver& p, std::int64_t since)
{
    // One round trip: the walk that passes over, from the number drawn and then from the first, then any creation
    // from the number. The check for other creators runs once, and each walk runs only while no row has come and
    // only if that check allows it (the planner makes it a one-time filter in front of the walk).
    #define PICK "(SELECT floor(random() * max(id))::bigint + 1 FROM creations)"
    #define ALLOWED " AND (SELECT found FROM others)"
    return c.run ("WITH others (found) AS (SELECT " OTHERS_LEFT_SQL ") "
                  "SELECT * FROM (" PASSING_OVER_FROM_SQL (PICK, ALLOWED) ") AS drawn "
                  "UNION ALL SELECT * FROM (" PASSING_OVER_FROM_SQL ("1", ALLOWED) ") AS wrapped "
                  "UNION ALL SELECT * FROM (" VISIBLE_FROM_SQL (PICK) ") AS fallback LIMIT 1",
                  { p.address, since, p.player, p.sharedName });
    #undef ALLOWED
    #undef PICK
}

} // namespace kalmora::server
