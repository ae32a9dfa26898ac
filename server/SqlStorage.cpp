/*
 * Carries out the storage operations as SQL on pooled connections, for PostgreSQL and for a second
 * dialect. An operation leases a connection, opens a transaction if it writes in several steps,
 * and commits at the end; leaving earlier, by return or exception, drops the changes. Where a
 * PostgreSQL branch exists, one statement does the work of several. Log-ins count as live by their
 * last use, and quotas are counters per key and time window. The log-in check, the refresh of a
 * log-in and the expiry must agree on the same cut-off times.
 */
#include "server/SqlStorage.h"

#include "server/Schema.h"
#include "server/StorageError.h"

#include <sodium.h>

#include <stdexcept>

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;

    bool isPostgres (SqlConnection& c) { return c.dialect() == SqlConnection::Dialect::postgres; }

    /** The player named ?1 if logged in from address ?2 and used since ?3; the first part of the statements that
        act for a player. */
    #define LOGGED_IN_PLAYER_SQL "SELECT users.id FROM users JOIN sessions ON sessions.user_id = users.id " \
                                 "WHERE users.name = ?1 AND sessions.address = ?2 AND sessions.last_used > ?3 LIMIT 1"

    /** A log-in's last use is written at most once an hour, so using it costs no write most of the time. */
    constexpr std::int64_t touchEvery = 3600;

    // Gives the player's id, or nothing if no live log-in matches. Several devices may be logged
    // in from one address, so the query stops at the first row. Called inside the caller's
    // transaction when a write depends on the result.
    std::optional<std::int64_t> loggedInOn (SqlConnection& c, const std::string& name, const std::string& address,
                                            std::int64_t liveSince)
    {
        const auto rows = c.run (LOGGED_IN_PLAYER_SQL, { name, address, liveSince });
        if (rows.empty())
            return std::nullopt;
        return rows.integer (0, 0);
    }

    // Refreshes every log-in of the player at this address, whatever the device. With now at 10000
    // the limit is 6400: a log-in last used at 6399 is written, one last used at 6400 is left
    // alone.
    void touchSession (SqlConnection& c, std::int64_t userId, const std::string& address, std::int64_t now)
    {
        c.run ("UPDATE sessions SET last_used = ? WHERE user_id = ? AND address = ? AND last_used < ?",
               { now, userId, address, now - touchEvery });
    }

    // Rounds a time down to the start of its window, so all attempts in one window share a counter
    // row: 1000 with a window of 300 gives 900. A window of zero or less would break the
    // remainder, so the time itself is used and each second counts separately.
    std::int64_t windowStart (std::int64_t at, int windowSeconds)
    {
        return windowSeconds > 0 ? at - at % windowSeconds : at;
    }
}

//==============================================================================
SqlStorage::Pool::Options SqlStorage::poolOptions (const Options& options)
{
    Pool::Options o;
    o.size = options.poolSize;
    o.leaseWait = options.timeout;
    return o;
}

// The caller opens the first connection, so an unreachable database already fails there. The
// schema is migrated on it before it joins the pool, and therefore before any operation can lease
// a connection.
SqlStorage::SqlStorage (Clock& c, const Options& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first)
    : clock (c), logInLifetime (options.logInLifetimeSeconds), pool (poolOptions (options), std::move (connect), c)
{
    // Another process may be creating the tables right now; waiting for it is allowed to take a while.
    const auto usual = first->timeout();
    first->setTimeout (std::chrono::minutes (5));
    Schema::migrate (*first);
    // Without this the connection would enter the pool with the five-minute limit and serve
    // ordinary requests with it.
    first->setTimeout (usual);
    pool.add (std::move (first));
}

// Makes sure each word has a row and returns the ids in the order of words; a word given twice
// appears twice with the same id. An exception part way leaves none of the new words behind.
std::vector<Storage::Subject> SqlStorage::syncSubjects (const std::vector<std::string>& words)
{
    // Declared before the transaction and so destroyed after it: the transaction is over before
    // the lease ends. The other writing methods rely on the same order.
    auto c = pool.lease();
    Transaction tx (*c, Access::write);
    std::vector<Subject> result;
    result.reserve (words.size());
    for (const auto& word : words)
    {
        c->run ("INSERT INTO subjects (word) VALUES (?) ON CONFLICT (word) DO NOTHING", { word });
        // Asked separately because an insert that meets an existing word does nothing and would
        // return no id.
        const auto rows = c->run ("SELECT id FROM subjects WHERE word = ?", { word });
        if (rows.empty())
            throw std::runtime_error ("subject vanished: " + word);
        result.push_back ({ rows.integer (0, 0), word });
    }
    tx.commit();
    return result;
}

std::optional<Storage::User> SqlStorage::findUser (const std::string& name)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT id, name, password_hash FROM users WHERE name = ?", { name });
    if (rows.empty())
        return std::nullopt;
    return User { rows.integer (0, 0), rows.text (0, 1), rows.text (0, 2) };
}

// Adds the player and, if an address is given, a first log-in in the same transaction, so a
// failure of the second insert leaves no account behind. The timestamp is read once and shared by
// both rows.
Storage::CreateResult SqlStorage::createUser (const std::string& name, const std::string& skeleton,
                                              const std::string& passwordHash, const std::string* address,
                                              const std::string& deviceId)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::write);
    const auto now = clock.unixSeconds();
    // Either the name or its skeleton taken: the name is taken.
    const auto made = c->run ("INSERT INTO users (name, skeleton, password_hash, created_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT DO NOTHING RETURNING id",
                              { name, skeleton, passwordHash, now });
    // The insert returns a row exactly when it added one, so no separate look-up is needed and two
    // requests for one name cannot both succeed.
    if (made.empty())
        return CreateResult::nameTaken;
    if (address != nullptr)
        c->run ("INSERT INTO sessions (user_id, address, device_id, created_at, last_used) VALUES (?1, ?2, ?3, ?4, ?4) "
                "ON CONFLICT (user_id, address, device_id) DO UPDATE SET created_at = excluded.created_at, "
                "last_used = excluded.last_used",
                { made.integer (0, 0), *address, deviceId, now });
    tx.commit();
    return CreateResult::created;
}

// Lists the accounts whose skeleton is still NULL, in the order of their ids. The rows are copied
// out, so the connection is free again while the caller works through them with setSkeleton.
std::vector<Storage::User> SqlStorage::usersWithoutSkeleton()
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT id, name, password_hash FROM users WHERE skeleton IS NULL ORDER BY id");
    std::vector<User> users;
    for (size_t i = 0; i < rows.size(); ++i)
        users.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2) });
    return users;
}

// Stores the skeleton unless some row already has it, and tells whether it did. False can mean
// that another player holds it, that this player already has the same one, or that the id is
// unknown.
bool SqlStorage::setSkeleton (std::int64_t userId, const std::string& skeleton)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::singleWrite);
    const auto set = c->run ("UPDATE users SET skeleton = ?1 WHERE id = ?2 "
                             "AND NOT EXISTS (SELECT 1 FROM users WHERE skeleton = ?1) RETURNING id",
                             { skeleton, userId });
    tx.commit();
    return ! set.empty();
}

void SqlStorage::setPasswordHash (std::int64_t userId, const std::string& passwordHash)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::singleWrite);
    c->run ("UPDATE users SET password_hash = ? WHERE id = ?", { passwordHash, userId });
    tx.commit();
}

void SqlStorage::startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                               bool exclusive)
{
    auto c = pool.lease();
    // Access::singleWrite is passed where the transaction runs at most one statement,
    // Access::write where it can run more. Here the delete that goes with an exclusive log-in
    // makes the difference.
    Transaction tx (*c, exclusive ? Access::write : Access::singleWrite);
    // Ends the player's log-ins at other addresses. Those at the same address stay, including the
    // ones of other devices.
    if (exclusive)
        c->run ("DELETE FROM sessions WHERE user_id = ? AND address <> ?", { userId, address });
    // Logging in again with the same address and device renews the existing row, both times
    // included, instead of failing on the key.
    c->run ("INSERT INTO sessions (user_id, address, device_id, created_at, last_used) VALUES (?1, ?2, ?3, ?4, ?4) "
            "ON CONFLICT (user_id, address, device_id) DO UPDATE SET created_at = excluded.created_at, "
            "last_used = excluded.last_used",
            { userId, address, deviceId, clock.unixSeconds() });
    tx.commit();
}

void SqlStorage::endSession (std::int64_t userId, const std::string& address, const std::string& deviceId)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::singleWrite);
    // A log-in made by account creation carries no device id; the next log-out ends it too.
    c->run ("DELETE FROM sessions WHERE user_id = ? AND address = ? AND (device_id = ? OR device_id = '')",
            { userId, address, deviceId });
    tx.commit();
}

// A pure check: it does not renew the log-in's last use, which happens in addCreation and
// recordGuess.
std::optional<std::int64_t> SqlStorage::loggedInUser (const std::string& name, const std::string& address)
{
    auto c = pool.lease();
    return loggedInOn (*c, name, address, liveSince (clock.unixSeconds()));
}

// Returns the new creation's id, or nothing if the player has no live log-in at this address. Both
// branches below must keep the same effects: one creation, one more on tri_created, and a
// refreshed log-in where that is due.
std::optional<std::int64_t> SqlStorage::addCreation (const std::string& name, const std::string& address,
                                                     std::int64_t subjectId, const std::string& data)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    if (isPostgres (*c))
    {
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
        // Without a live log-in the player part is empty. The insert then adds nothing, and the
        // two updates, which take their user from the inserted row, change nothing either.
        if (made.empty())
            return std::nullopt;
        return made.integer (0, 0);
    }

    // Opened before the log-in check, so that the check and the writes that depend on it belong to
    // one transaction. The return for a missing log-in leaves without commit.
    Transaction tx (*c, Access::write);
    const auto userId = loggedInOn (*c, name, address, liveSince (now));
    if (! userId)
        return std::nullopt;
    const auto made = c->run ("INSERT INTO creations (user_id, subject_id, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
                              { *userId, subjectId, data, now });
    c->run ("UPDATE users SET tri_created = tri_created + 1 WHERE id = ?", { *userId });
    touchSession (*c, *userId, address, now);
    tx.commit();
    return made.integer (0, 0);
}

// Fetches the creation together with its subject's word, so a guess can be judged without a second
// query. Nothing is returned for an unknown id.
std::optional<Storage::GuessTarget> SqlStorage::findGuessTarget (std::int64_t creationId)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT creations.id, creations.subject_id, subjects.word FROM creations "
                              "JOIN subjects ON subjects.id = creations.subject_id WHERE creations.id = ?",
                              { creationId });
    if (rows.empty())
        return std::nullopt;
    return GuessTarget { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2) };
}

std::optional<Storage::Creation> SqlStorage::randomCreation()
{
    auto c = pool.lease();
    // Numbers are never reused and creations never deleted, so a number drawn at random is nearly always
    // taken; where a failed insert left a gap, the next number above the pick stands in.
    SqlConnection::Rows rows;
    // random() stays below 1, so with a highest id of 10 the pick is 1 to 10. On an empty table
    // max(id) is NULL, the comparison matches no row, and the check after the branches returns
    // nothing.
    if (isPostgres (*c))
    {
        rows = c->run ("SELECT creations.id, creations.user_id, users.name, creations.subject_id, creations.data "
                       "FROM creations JOIN users ON users.id = creations.user_id "
                       "WHERE creations.id >= (SELECT floor(random() * max(id))::bigint + 1 FROM creations) "
                       "ORDER BY creations.id LIMIT 1");
    }
    else
    {
        const auto highest = c->run ("SELECT max(id) FROM creations");
        const auto maxId = highest.empty() ? 0 : highest.integer (0, 0);
        // Nothing to choose from; going on with zero would also divide by zero in the remainder
        // below.
        if (maxId <= 0)
            return std::nullopt;
        std::uint64_t pick = 0;
        randombytes_buf (&pick, sizeof (pick));
        // The remainder is taken unsigned, so it cannot be negative: a pick of 27 with a highest
        // id of 10 gives 7, and the search starts at id 8.
        rows = c->run ("SELECT creations.id, creations.user_id, users.name, creations.subject_id, creations.data "
                       "FROM creations JOIN users ON users.id = creations.user_id "
                       "WHERE creations.id >= ? ORDER BY creations.id LIMIT 1",
                       { (std::int64_t) (1 + pick % (std::uint64_t) maxId) });
    }
    if (rows.empty())
        return std::nullopt;
    return Creation { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2), rows.integer (0, 3), rows.text (0, 4) };
}

// Stores the guess, right or wrong, and returns false only if the player has no live log-in.
// Counters move just for the first right guess on someone else's creation. timeSpent is stored
// with the guess, while countedSeconds is what both players' totals receive.
bool SqlStorage::recordGuess (const std::string& name, const std::string& address, const Guess& g)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    if (isPostgres (*c))
    {
        // One statement, so one transaction and one round trip: the log-in check, the guess, the first
        // solve of someone else's creation, both players' counters when that solve is new, and the log-in's
        // last use. The two players' rows are locked in the order of their numbers, so two players solving
        // each other's creations at once cannot deadlock.
        const auto done = c->run (
            "WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
            "guess AS (INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
            "SELECT id, ?4::bigint, ?5::text, ?6::integer, ?7::bigint, ?8::bigint, ?9::bigint, ?10::bigint "
            "FROM player RETURNING user_id), "
            "solve AS (INSERT INTO solves (user_id, creation_id) "
            "SELECT user_id, ?4::bigint FROM guess WHERE ?6::integer = 1 "
            "AND EXISTS (SELECT 1 FROM creations WHERE id = ?4::bigint AND creations.user_id <> guess.user_id) "
            "ON CONFLICT DO NOTHING RETURNING user_id), "
            "players AS (SELECT id FROM users WHERE EXISTS (SELECT 1 FROM solve) "
            "AND id IN ((SELECT user_id FROM solve), (SELECT user_id FROM creations WHERE id = ?4::bigint)) "
            "ORDER BY id FOR NO KEY UPDATE), "
            "counted AS (UPDATE users SET "
            "guesses_solved = guesses_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 1 ELSE 0 END, "
            "guess_solve_seconds = guess_solve_seconds "
            "+ CASE WHEN id = (SELECT user_id FROM solve) THEN ?11::bigint ELSE 0 END, "
            "tri_solved = tri_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE 1 END, "
            "tri_solve_seconds = tri_solve_seconds "
            "+ CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE ?11::bigint END "
            "WHERE id IN (SELECT id FROM players)), "
            "touched AS (UPDATE sessions SET last_used = ?10::bigint WHERE user_id IN (SELECT user_id FROM guess) "
            "AND address = ?2 AND last_used < ?12::bigint) "
            "SELECT user_id FROM guess",
            { name, address, liveSince (now), g.creationId, g.answer, g.right ? 1 : 0, g.timeSpent, g.hints, g.tries, now,
              g.countedSeconds, now - touchEvery });
        // The final SELECT reads the inserted guess and not the solve, so a wrong or repeated
        // guess still counts as recorded.
        return ! done.empty();
    }

    Transaction tx (*c, Access::write);
    const auto found = loggedInOn (*c, name, address, liveSince (now));
    if (! found)
        return false;
    const auto userId = *found;
    c->run ("INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
            { userId, g.creationId, g.answer, g.right ? 1 : 0, g.timeSpent, g.hints, g.tries, now });
    if (g.right)
    {
        const auto creator = c->run ("SELECT user_id FROM creations WHERE id = ?", { g.creationId });
        // Zero stands for a creation that does not exist, and the condition below then skips the
        // counters.
        const auto creatorId = creator.empty() ? 0 : creator.integer (0, 0);
        // The order matters: the solve is inserted only after the creator proved to be someone
        // else. RETURNING gives a row for a new solve and none for a repeated one, so a player who
        // solves a creation twice, with 30 seconds each time, adds 30 to the totals once.
        if (creatorId != 0 && creatorId != userId
            && ! c->run ("INSERT INTO solves (user_id, creation_id) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING user_id",
                         { userId, g.creationId })
                     .empty())
        {
            c->run ("UPDATE users SET guesses_solved = guesses_solved + 1, guess_solve_seconds = guess_solve_seconds + ? "
                    "WHERE id = ?",
                    { g.countedSeconds, userId });
            // The creator's side of the same solve: the solver's seconds go to tri_solve_seconds
            // here and to guess_solve_seconds above.
            c->run ("UPDATE users SET tri_solved = tri_solved + 1, tri_solve_seconds = tri_solve_seconds + ? WHERE id = ?",
                    { g.countedSeconds, creatorId });
        }
    }
    touchSession (*c, userId, address, now);
    tx.commit();
    return true;
}

// Reads the running totals kept by addCreation and recordGuess, so the cost does not grow with the
// number of guesses. The columns are passed on by position and must keep the order of the fields
// in Stats.
std::optional<Storage::Stats> SqlStorage::stats (const std::string& name)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT tri_created, tri_solved, tri_solve_seconds, guesses_solved, guess_solve_seconds "
                              "FROM users WHERE name = ?",
                              { name });
    if (rows.empty())
        return std::nullopt;
    return Stats { rows.integer (0, 0), rows.integer (0, 1), rows.integer (0, 2), rows.integer (0, 3), rows.integer (0, 4) };
}

//==============================================================================
Storage::Taken SqlStorage::take (const std::vector<Quota>& quotas)
{
    Taken taken;
    // Returned to the caller, who passes it to giveBack, so a refund reaches the window that was
    // charged. With a window of 300, an attempt at 1000 is counted under 900; a refund worked out
    // from the time 1250 would look under 1200.
    taken.at = clock.unixSeconds();
    auto c = pool.lease();
    // Counting and checking in one statement per key, under the row's lock: attempts under way count, and a
    // burst in parallel gets no more than the same attempts one after another.
    Transaction tx (*c, quotas.size() > 1 ? Access::write : Access::singleWrite);
    for (size_t i = 0; i < quotas.size(); ++i)
    {
        const auto& q = quotas[i];
        // A limit of 0 means counting without refusing. With a limit of 3 the first three attempts
        // return 1, 2 and 3; the fourth finds 3, which is not below 3, so the update is skipped
        // and no row comes back.
        const auto counted = c->run ("INSERT INTO counters (key, window_start, count) VALUES (?1, ?2, 1) "
                                     "ON CONFLICT (key, window_start) DO UPDATE SET count = counters.count + 1 "
                                     "WHERE ?3 = 0 OR counters.count < ?3 RETURNING count",
                                     { q.key, windowStart (taken.at, q.windowSeconds), q.limit });
        if (counted.empty() || (q.limit > 0 && counted.integer (0, 0) > q.limit))
        {
            // The position of the refusing quota tells the caller which one was hit. Quotas after
            // it are not looked at, and the counts already made for those before it are dropped
            // with the transaction.
            taken.refused = (int) i;
            return taken;   // rolled back: nothing counted
        }
    }
    tx.commit();
    return taken;
}

// Undoes an earlier take; at must be the time that take returned and quotas the same list.
void SqlStorage::giveBack (const std::vector<Quota>& quotas, std::int64_t at)
{
    if (quotas.empty())
        return;
    auto c = pool.lease();
    Transaction tx (*c, quotas.size() > 1 ? Access::write : Access::singleWrite);
    // The count never drops below zero, and a counter that has been removed in the meantime is not
    // created again.
    for (const auto& q : quotas)
        c->run ("UPDATE counters SET count = count - 1 WHERE key = ? AND window_start = ? AND count > 0",
                { q.key, windowStart (at, q.windowSeconds) });
    tx.commit();
}

// Reports the count of the current window, or 0 if nothing was counted in it. It reserves nothing:
// other requests may count before the caller acts on the number, so a limit has to be enforced
// through take.
int SqlStorage::used (const std::string& key, int windowSeconds)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT count FROM counters WHERE key = ? AND window_start = ?",
                              { key, windowStart (clock.unixSeconds(), windowSeconds) });
    return rows.empty() ? 0 : (int) rows.integer (0, 0);
}

void SqlStorage::removeExpired (int keepSeconds)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    // The exact opposite of the test in the log-in check, which asks for last_used above the same
    // limit, so no log-in that still works is deleted.
    c->run ("DELETE FROM sessions WHERE last_used <= ?", { liveSince (now) });
    // keepSeconds must be at least the longest window in use, or running counters are lost. At
    // time 1250 a window of 900 began at 900; keeping only 300 seconds puts the limit at 950 and
    // would delete it.
    c->run ("DELETE FROM counters WHERE window_start < ?", { now - keepSeconds });
    tx.commit();
}
