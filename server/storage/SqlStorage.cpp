/*
 * Keeps the game's accounts, log-ins, creations, guesses, reports and quota counters in SQL tables
 * that may lie in SQLite or PostgreSQL. A public method typically leases a connection from the
 * pool, opens a transaction where several statements belong together, runs them and commits last;
 * returning or throwing before the commit drops what was written, which is how refusals undo
 * themselves. The helpers in the unnamed namespaces work on the caller's connection and leave the
 * commit to it. Besides the pool and the clock, the one state held in memory is the map of
 * reserved quota shares, guarded by its own mutex.
 */
#include "server/storage/SqlStorage.h"

#include "server/storage/Schema.h"
#include "server/storage/SqlFragments.h"
#include "server/storage/StorageError.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;

    // Takes one parameter, the number to start from. pickFrom passes its random pick, and
    // randomCreation passes 1 when that found nothing.
    const char* const visibleFromSql = VISIBLE_FROM_SQL ("?");

    // Gives the player's id, or nothing when no log-in matches. addCreation and recordGuess call
    // it inside their write transactions, so the log-in they checked and the rows they write
    // belong to one unit.
    std::optional<std::int64_t> loggedInOn (SqlConnection& c, const std::string& name, const std::string& address,
                                            std::int64_t liveSince)
    {
        const auto rows = c.run (LOGGED_IN_PLAYER_SQL, { name, address, liveSince });
        if (rows.empty())
            return std::nullopt;
        return rows.integer (0, 0);
    }

    // Renews the player's log-ins from this address, whatever the device, but writes only to rows
    // older than touchEvery, so a busy player does not cause a write with each action. If
    // touchEvery were 60 and now 1000, a row last used at 939 would be moved to 1000 and one at
    // 940 left alone.
    void touchSession (SqlConnection& c, std::int64_t userId, const std::string& address, std::int64_t now)
    {
        c.run ("UPDATE sessions SET last_used = ? WHERE user_id = ? AND address = ? AND last_used < ?",
               { now, userId, address, now - touchEvery });
    }

    /** Ends every log-in of the player, the desktop's and the browsers'. */
    void endLogIns (SqlConnection& c, std::int64_t userId)
    {
        // Browser log-ins live in a table of their own, so both must be emptied. suspendOn and
        // resetPassword call this in their transactions, so the log-ins end together with the
        // change that calls for it or not at all.
        c.run ("DELETE FROM sessions WHERE user_id = ?", { userId });
        c.run ("DELETE FROM web_sessions WHERE user_id = ?", { userId });
    }

    /** A log-in of that device from that address, new or renewed. */
    void startSessionOn (SqlConnection& c, std::int64_t userId, const std::string& address, const std::string& deviceId,
                         std::int64_t now)
    {
        // The key is player, address and device together, so two devices at one address have a row
        // each. Renewing moves created_at as well as last_used: ?4 fills both.
        c.run ("INSERT INTO sessions (user_id, address, device_id, created_at, last_used) VALUES (?1, ?2, ?3, ?4, ?4) "
               "ON CONFLICT (user_id, address, device_id) DO UPDATE SET created_at = excluded.created_at, "
               "last_used = excluded.last_used",
               { userId, address, deviceId, now });
    }

    /** A player's figures, or nothing if unknown (or suspended, when only those not suspended are asked for). */
    std::optional<StorageRecords::Stats> statsOf (SqlConnection& c, const std::string& name, bool unlessSuspended)
    {
        // A macro rather than a string, so that both variants are joined from literals when
        // compiling. The column order is what the indexes 0 to 5 below rely on; a column added in
        // the middle would shift the figures.
        #define STATS_SQL "SELECT tri_created, tri_solved, tri_solve_seconds, guesses_solved, guess_solve_seconds, " \
                          "name_under_review FROM users WHERE name = ?"
        const auto rows = c.run (unlessSuspended ? STATS_SQL " AND suspended = 0" : STATS_SQL, { name });
        #undef STATS_SQL
        if (rows.empty())
            return std::nullopt;
        return StorageRecords::Stats { rows.integer (0, 0), rows.integer (0, 1), rows.integer (0, 2), rows.integer (0, 3),
                                       rows.integer (0, 4), rows.integer (0, 5) != 0 };
    }

    /** The house account's number and whether it is suspended, the account made first if it is missing (without
        a skeleton when an older account looks like it); nothing when a player holds its name. */
    std::optional<std::pair<std::int64_t, bool>> houseAccount (SqlConnection& c, const std::string& skeleton, std::int64_t now)
    {
        // Can be repeated without harm: once the account exists, the conflict leaves it as it is.
        // The skeleton is stored as NULL if another row has it, since the conflict would otherwise
        // skip the insert and leave the house without an account.
        c.run ("INSERT INTO users (name, skeleton, password_hash, created_at) "
               "VALUES (?1, CASE WHEN EXISTS (SELECT 1 FROM users WHERE skeleton = ?2) THEN NULL ELSE ?2 END, ?3, ?4) "
               "ON CONFLICT DO NOTHING",
               { StorageRecords::houseName, skeleton, StorageRecords::houseNoPassword, now });
        // The password marker tells the house from a player who took the name: such a player's row
        // has another hash, so no row comes back and the callers report houseNameTaken.
        const auto rows = c.run ("SELECT id, suspended FROM users WHERE name = ? AND password_hash = ?",
                                 { StorageRecords::houseName, StorageRecords::houseNoPassword });
        if (rows.empty())
            return std::nullopt;
        return std::pair { rows.integer (0, 0), rows.integer (0, 1) != 0 };
    }

    /** Stores a creation and counts it in its creator's row; its number. */
    std::int64_t insertCreation (SqlConnection& c, std::int64_t userId, bool creatorSuspended,
                                 const StorageRecords::NewCreation& creation, std::int64_t now)
    {
        // The creator's suspension is copied into the creation's row, where the queries for
        // visible creations test it without looking up the player. suspendOn keeps the copy in
        // step later.
        const auto made = c.run ("INSERT INTO creations (user_id, subject_id, data, created_at, creator_suspended) "
                                 "VALUES (?, ?, ?, ?, ?) RETURNING id",
                                 { userId, creation.subjectId, creation.data, now, creatorSuspended ? 1 : 0 });
        // The count in the player's row is kept by hand, so it has to change in the same
        // transaction as the insert; otherwise a failure between the two would leave them apart.
        c.run ("UPDATE users SET tri_created = tri_created + 1 WHERE id = ?", { userId });
        return made.integer (0, 0);
    }

    /** Counts one event under the quota in its window unless it is at its limit; false if it is. Counting and
        checking are one statement, under the row's lock: attempts under way count, and a burst in parallel
        gets no more than the same attempts one after another. */
    bool count (SqlConnection& c, const StorageRecords::Quota& q, std::int64_t at)
    {
        // Two single-row statements without RETURNING, not one upsert: inside a longer transaction SQLite gives
        // an upsert or a RETURNING a statement journal, whose buffer allocated and freed on every call made a
        // guess with its quotas take twice as long as one without.
        const auto start = windowStart (at, q.windowSeconds);
        // Makes sure there is a row to update. If the window already has one, the conflict leaves
        // its count untouched.
        c.run ("INSERT INTO counters (key, window_start, count) VALUES (?, ?, 0) ON CONFLICT DO NOTHING", { q.key, start });
        // The number of changed rows is the answer. With a limit of 3, a count of 2 becomes 3 and
        // one row changes; the next attempt finds 3 < 3 false, changes none and gives false. A
        // limit of 0 switches the test off but still counts.
        return c.run ("UPDATE counters SET count = count + 1 WHERE key = ?1 AND window_start = ?2 AND (?3 = 0 OR count < ?3)",
                      { q.key, start, q.limit })
                   .changed() == 1;
    }

    /** The key of the first of the charge's quotas at its limit, checked ones first, or an empty string once
        all of the counted ones are counted. In the caller's transaction, which must end without commit when
        a quota is refused. */
    std::string charge (SqlConnection& c, const StorageRecords::Charge& charge, std::int64_t at)
    {
        // These quotas are only read, never raised, so a caller can refuse on a counter that
        // something else increases. No row for the window means nothing was counted in it, and a
        // limit of 0 lets the event through.
        for (const auto& q : charge.checked)
        {
            const auto rows = c.run ("SELECT count FROM counters WHERE key = ? AND window_start = ?",
                                     { q.key, windowStart (at, q.windowSeconds) });
            if (q.limit > 0 && ! rows.empty() && rows.integer (0, 0) >= q.limit)
                return q.key;
        }
        // Counting stops at the first refusal, with the earlier quotas already raised. If A is
        // counted and B is at its limit, B's key is returned while A's extra count still stands in
        // the transaction; the caller's return without commit takes it back.
        for (const auto& q : charge.counted)
            if (! count (c, q, at))
                return q.key;
        return {};
    }

    StorageRecords::Written refused (std::string key)
    {
        return { StorageRecords::WriteResult::refused, std::move (key), 0 };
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

// Brings the tables up to date on the first connection before handing it to the pool, so no method
// can run against an older schema. `first` must not be null, as it is used at once.
SqlStorage::SqlStorage (Clock& c, const Options& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first)
    : clock (c), logInLifetime (options.logInLifetimeSeconds), pool (poolOptions (options), std::move (connect), c)
{
    // Another process may be creating the tables right now; waiting for it is allowed to take a while.
    const auto usual = first->timeout();
    // The long wait is for the migration alone and is reset before the connection joins the pool,
    // or a later lease would inherit five minutes. If the migration throws, the constructor fails
    // and the connection goes with it, so nothing has to be restored.
    first->setTimeout (std::chrono::minutes (5));
    Schema::migrate (*first);
    first->setTimeout (usual);
    pool.add (std::move (first));
}

// Gives the words' ids in the order of the words, adding those that are missing. A word listed
// twice comes back twice with the same id. It is one transaction, so a failure part of the way
// adds none of them.
std::vector<Storage::Subject> SqlStorage::syncSubjects (const std::vector<std::string>& words)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::write);
    std::vector<Subject> result;
    result.reserve (words.size());
    for (const auto& word : words)
    {
        // An existing word makes the insert do nothing and return no id, which is why the id is
        // read by a second statement in both cases.
        c->run ("INSERT INTO subjects (word) VALUES (?) ON CONFLICT (word) DO NOTHING", { word });
        const auto rows = c->run ("SELECT id FROM subjects WHERE word = ?", { word });
        if (rows.empty())
            throw std::runtime_error ("subject vanished: " + word);
        result.push_back ({ rows.integer (0, 0), word });
    }
    tx.commit();
    return result;
}

// Suspended players are found too, with the flag set; what that means for a log-in is left to the
// caller.
std::optional<Storage::User> SqlStorage::findUser (const std::string& name)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT id, name, password_hash, suspended FROM users WHERE name = ?", { name });
    if (rows.empty())
        return std::nullopt;
    return User { rows.integer (0, 0), rows.text (0, 1), rows.text (0, 2), rows.integer (0, 3) != 0 };
}

// Makes the account and, if `address` is given, its first log-in in the same transaction, so a new
// player is never stored without the log-in that was asked for. A null address makes the account
// alone, and the device id is then unused.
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
    if (made.empty())
        return CreateResult::nameTaken;
    if (address != nullptr)
        startSessionOn (*c, made.integer (0, 0), *address, deviceId, now);
    tx.commit();
    return CreateResult::created;
}

// Lists the accounts for which a skeleton still has to be found, to be filled in by setSkeleton.
// The suspended flag is always false here because the query does not read it, so callers must not
// rely on it.
std::vector<Storage::User> SqlStorage::usersWithoutSkeleton()
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT id, name, password_hash FROM users WHERE skeleton IS NULL ORDER BY id");
    std::vector<User> users;
    for (size_t i = 0; i < rows.size(); ++i)
        users.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2), false });
    return users;
}

bool SqlStorage::setSkeleton (std::int64_t userId, const std::string& skeleton)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::singleWrite);
    // Test and update are one statement, and the result tells whether a row was changed. It is
    // false for an unknown id and also when any account, this one included, already has the
    // skeleton; the stored value then stays as it was.
    const auto set = c->run ("UPDATE users SET skeleton = ?1 WHERE id = ?2 "
                             "AND NOT EXISTS (SELECT 1 FROM users WHERE skeleton = ?1) RETURNING id",
                             { skeleton, userId });
    tx.commit();
    return ! set.empty();
}

// Changes the hash and nothing else: the player's log-ins go on and the moderation log gets no
// entry, unlike resetPassword. An unknown id changes no row and is not reported.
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
    // An exclusive log-in takes two statements, a delete and an insert, and so asks for full write
    // access; the plain one is a single statement.
    Transaction tx (*c, exclusive ? Access::write : Access::singleWrite);
    // Ends the desktop log-ins from other addresses. Those of other devices at this same address
    // stay, as do the browser sessions.
    if (exclusive)
        c->run ("DELETE FROM sessions WHERE user_id = ? AND address <> ?", { userId, address });
    startSessionOn (*c, userId, address, deviceId, clock.unixSeconds());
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

std::optional<std::int64_t> SqlStorage::loggedInUser (const std::string& name, const std::string& address)
{
    auto c = pool.lease();
    return loggedInOn (*c, name, address, liveSince (clock.unixSeconds()));
}

// Stores the session under the hash of its token, the key by which the other browser methods find
// it. A single insert needs no transaction around it.
void SqlStorage::startWebSession (const std::string& tokenHash, std::int64_t userId)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    c->run ("INSERT INTO web_sessions (token_hash, user_id, created_at, last_used) VALUES (?1, ?2, ?3, ?3)",
            { tokenHash, userId, now });
}

// Finds the player behind a browser session that is neither expired nor of a suspended account.
// The password hash in the result is left empty, so this User is no basis for checking a password.
std::optional<Storage::User> SqlStorage::webSession (const std::string& tokenHash)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    const auto rows = c->run ("SELECT users.id, users.name, web_sessions.last_used FROM web_sessions "
                              "JOIN users ON users.id = web_sessions.user_id "
                              "WHERE web_sessions.token_hash = ? AND web_sessions.last_used > ? AND users.suspended = 0",
                              { tokenHash, liveSince (now) });
    if (rows.empty())
        return std::nullopt;
    // The session is renewed only once its last use is more than touchEvery ago, which keeps most
    // page views free of writes. If the session is ended between the query and this update, the
    // update matches no row and does not bring it back.
    if (rows.integer (0, 2) < now - touchEvery)
        c->run ("UPDATE web_sessions SET last_used = ? WHERE token_hash = ?", { now, tokenHash });
    return User { rows.integer (0, 0), rows.text (0, 1), {}, false };
}

void SqlStorage::endWebSession (const std::string& tokenHash)
{
    auto c = pool.lease();
    c->run ("DELETE FROM web_sessions WHERE token_hash = ?", { tokenHash });
}

// The log-in is checked before the quotas, so a request without one uses up nothing. Insert,
// creator's count and renewed log-in are committed together.
Storage::Written SqlStorage::addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                                          const std::string& data, const Charge& quotas)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    const auto userId = loggedInOn (*c, name, address, liveSince (now));
    if (! userId)
        return { WriteResult::notLoggedIn, {}, 0 };
    // Returning here leaves the transaction uncommitted, which takes back the quotas that charge
    // counted before the refused one.
    if (auto key = charge (*c, quotas, now); ! key.empty())
        return refused (std::move (key));
    const auto made = c->run ("INSERT INTO creations (user_id, subject_id, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
                              { *userId, subjectId, data, now });
    c->run ("UPDATE users SET tri_created = tri_created + 1 WHERE id = ?", { *userId });
    touchSession (*c, *userId, address, now);
    tx.commit();
    return { WriteResult::done, {}, made.integer (0, 0) };
}

// Also finds creations that are hidden or whose creator is suspended. Whether a guess at them
// counts is decided later by addGuess, which answers unknownCreation for those.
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

// Picks a creation while passing over the players named in `p`, or any visible one if that leaves
// nothing. The result can be empty although visible creations exist, when all of them lie below
// the random number; randomCreation deals with that.
SqlConnection::Rows SqlStorage::pickFrom (SqlConnection& c, const PassOver& p, std::int64_t since)
{
    const auto found = c.run ("SELECT (SELECT max(id) FROM creations), " OTHERS_LEFT_SQL, { p.address, since, p.player, p.sharedName });
    const auto maxId = found.empty() ? 0 : found.integer (0, 0);
    // Without creations there is nothing to pick, and the modulo below would divide by zero.
    if (maxId <= 0)
        return SqlConnection::Rows();
    std::uint64_t random = 0;
    randombytes_buf (&random, sizeof (random));
    // Gives a number from 1 to maxId: with maxId 10 and a random value of 27 the remainder is 7
    // and the pick 8.
    const auto pick = (std::int64_t) (1 + random % (std::uint64_t) maxId);
    if (found.integer (0, 1) != 0)
    {
        // Searches upwards from the pick and then from 1, which closes the circle. With a pick of
        // 8 and only number 3 left to offer, the first round finds nothing and the second finds 3.
        for (const auto from : { pick, (std::int64_t) 1 })
        {
            auto rows = c.run (PASSING_OVER_FROM_SQL ("?5", ""), { p.address, since, p.player, p.sharedName, from });
            if (! rows.empty())
                return rows;
        }
    }
    // Everything left was made or solved by those players: any creation then.
    return c.run (visibleFromSql, { pick });
}

std::optional<Storage::Creation> SqlStorage::randomCreation (const PassOver& passOver)
{
    auto c = pool.lease();
    // Numbers are never reused and creations never deleted, so a number drawn at random is nearly always
    // taken; where a failed insert left a gap (or a creation may not be guessed), the next one above stands in,
    // and above the last one the first.
    auto rows = pickFrom (*c, passOver, liveSince (clock.unixSeconds()));
    // The last query in pickFrom only looks upwards from its number, so an empty result may just
    // mean that the visible ones lie lower. Only when a search from 1 also finds nothing is there
    // no creation to give.
    if (rows.empty())
        rows = c->run (visibleFromSql, { (std::int64_t) 1 });
    if (rows.empty())
        return std::nullopt;
    return Creation { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2), rows.integer (0, 3), rows.text (0, 4) };
}

// Records a guess from a desktop log-in: the log-in is checked, addGuess does the work, and the
// log-in is renewed only if the guess was taken. Any other result returns before the commit and so
// leaves neither a guess nor a used quota.
Storage::Written SqlStorage::recordGuess (const std::string& name, const std::string& address, const Guess& g,
                                          const Charge& quotas)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    const auto found = loggedInOn (*c, name, address, liveSince (now));
    if (! found)
        return { WriteResult::notLoggedIn, {}, 0 };
    auto written = addGuess (*c, *found, g, quotas, now);
    if (written.result != WriteResult::done)
        return written;
    touchSession (*c, *found, address, now);
    tx.commit();
    return written;
}

// The part that recordGuess and recordWebGuess share, run in their write transaction. It checks
// that the creation is visible, charges the quotas, stores the guess and, for a first right answer
// by someone other than the creator, updates the figures of both players and the creation.
Storage::Written SqlStorage::addGuess (SqlConnection& c, std::int64_t userId, const Guess& g, const Charge& quotas,
                                       std::int64_t now)
{
    // The creation's row is locked first and the players' rows in the order of their numbers, as PostgreSQL's
    // single statement does, so the two kinds of guess cannot deadlock.
    const auto visible = c.run (c.dialect() == SqlConnection::Dialect::postgres && g.right
                                    ? "SELECT user_id FROM creations WHERE id = ? AND hidden = 0 AND creator_suspended = 0 FOR NO KEY UPDATE"
                                    : "SELECT user_id FROM creations WHERE id = ? AND hidden = 0 AND creator_suspended = 0",
                                { g.creationId });
    if (visible.empty())
        return { WriteResult::unknownCreation, {}, 0 };
    if (auto key = charge (c, quotas, now); ! key.empty())
        return refused (std::move (key));
    const auto creatorId = visible.integer (0, 0);
    // Every accepted guess gets a row, wrong and repeated ones too. The time stored here is
    // timeSpent, while the figures below add up countedSeconds.
    c.run ("INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           { userId, g.creationId, g.answer, g.right ? 1 : 0, g.timeSpent, g.hints, g.tries, now });
    // The insert into solves returns a row only the first time this player solves this creation,
    // so a right answer given again is stored as a guess but adds to no figure. A creator's right
    // answer to their own creation does not count either.
    if (g.right && creatorId != userId
        && ! c.run ("INSERT INTO solves (user_id, creation_id) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING user_id",
                    { userId, g.creationId })
                 .empty())
    {
        // One statement updates both rows, each taking its own branch. If player 7 solves a
        // creation of player 3 in 40 counted seconds, 7 gets one more in guesses_solved and 40 in
        // guess_solve_seconds, and 3 gets the same in tri_solved and tri_solve_seconds. This needs
        // two different ids, which the condition above ensures.
        c.run ("UPDATE users SET "
               "guesses_solved = guesses_solved + CASE WHEN id = ?1 THEN 1 ELSE 0 END, "
               "guess_solve_seconds = guess_solve_seconds + CASE WHEN id = ?1 THEN CAST(?3 AS BIGINT) ELSE 0 END, "
               "tri_solved = tri_solved + CASE WHEN id = ?1 THEN 0 ELSE 1 END, "
               "tri_solve_seconds = tri_solve_seconds + CASE WHEN id = ?1 THEN 0 ELSE CAST(?3 AS BIGINT) END "
               "WHERE id IN (?1, ?2)",
               { userId, creatorId, g.countedSeconds });
        c.run ("UPDATE creations SET solve_count = solve_count + 1, solve_seconds = solve_seconds + ? WHERE id = ?",
               { g.countedSeconds, g.creationId });
    }
    // Both callers commit only if the result is WriteResult::done, so an empty Written must keep
    // that meaning.
    return {};
}

std::optional<Storage::Creation> SqlStorage::guessableCreation (std::int64_t creationId)
{
    auto c = pool.lease();
    // The five columns stand in the order in which randomCreation reads its own, as both fill the
    // same Creation. The name comes through PUBLIC_NAME_SQL rather than straight from the column.
    const auto rows = c->run ("SELECT c.id, c.user_id, " PUBLIC_NAME_SQL ("users") ", c.subject_id, c.data FROM creations c "
                              "JOIN users ON users.id = c.user_id WHERE c.id = ? AND c.hidden = 0 AND c.creator_suspended = 0",
                              { creationId });
    if (rows.empty())
        return std::nullopt;
    return Creation { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2), rows.integer (0, 3), rows.text (0, 4) };
}

// Notes when a session was first shown this creation. On a conflict the existing row stays, so
// loading the page again resets neither the time nor the count of wrong answers.
void SqlStorage::servedGuessPage (const std::string& tokenHash, std::int64_t creationId)
{
    auto c = pool.lease();
    c->run ("INSERT INTO web_guess_pages (token_hash, creation_id, served_at) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
            { tokenHash, creationId, clock.unixSeconds() });
}

// Gives the time the page was served and the number of wrong answers since, or nothing if this
// session has no entry for the creation.
std::optional<std::pair<std::int64_t, std::int64_t>> SqlStorage::guessPage (const std::string& tokenHash, std::int64_t creationId)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT served_at, wrong FROM web_guess_pages WHERE token_hash = ? AND creation_id = ?",
                              { tokenHash, creationId });
    if (rows.empty())
        return std::nullopt;
    return std::pair { rows.integer (0, 0), rows.integer (0, 1) };
}

// The browser's counterpart of recordGuess, with the player found by session token. It does not
// renew the session; webSession does that.
Storage::Written SqlStorage::recordWebGuess (const std::string& tokenHash, const Guess& g, const Charge& quotas)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    const auto found = c->run ("SELECT users.id FROM web_sessions JOIN users ON users.id = web_sessions.user_id "
                               "WHERE web_sessions.token_hash = ? AND web_sessions.last_used > ? AND users.suspended = 0",
                               { tokenHash, liveSince (now) });
    if (found.empty())
        return { WriteResult::notLoggedIn, {}, 0 };
    auto written = addGuess (*c, found.integer (0, 0), g, quotas, now);
    if (written.result != WriteResult::done)
        return written;
    // Counted in the guess's own transaction, so the page's number of wrong answers covers just
    // the guesses that were accepted. Without an entry for the page the update matches no row and
    // the guess is stored all the same.
    if (! g.right)
        c->run ("UPDATE web_guess_pages SET wrong = wrong + 1 WHERE token_hash = ? AND creation_id = ?",
                { tokenHash, g.creationId });
    tx.commit();
    return written;
}

std::optional<Storage::Stats> SqlStorage::stats (const std::string& name)
{
    auto c = pool.lease();
    return statsOf (*c, name, false);
}

// Asks without a lock, so the answer may be out of date when it is used; addStarterPack therefore
// asks again under its own lock.
bool SqlStorage::hasCreations()
{
    auto c = pool.lease();
    return ! c->run ("SELECT 1 FROM creations LIMIT 1").empty();
}

Storage::PackResult SqlStorage::addStarterPack (const std::string& houseSkeleton, const std::vector<NewCreation>& creations)
{
    auto c = pool.lease();
    // Another process starting at the same moment may hold the lock while it adds the pack: wait for it.
    struct LongerTimeout
    {
        // The order of the members matters: `usual` is read from `connection`, and both are set
        // before the constructor's body raises the timeout.
        SqlConnection& connection;
        const std::chrono::milliseconds usual = connection.timeout();
        explicit LongerTimeout (SqlConnection& sc) : connection (sc) { connection.setTimeout (std::chrono::minutes (1)); }
        // Because `longer` is declared after the lease and before the transaction, the transaction
        // ends first, still with the long timeout, and the usual one is back before the connection
        // returns to the pool.
        ~LongerTimeout() { connection.setTimeout (usual); }
    } longer (*c);

    Transaction tx (*c, Access::write);
    // SQLite's writer lock lets one process in at a time; PostgreSQL needs a lock of its own (the schema's lock
    // number plus one), or two processes could both find no creations.
    if (c->dialect() == SqlConnection::Dialect::postgres)
        c->run ("SELECT pg_advisory_xact_lock(7262518)");
    // Has to come after the lock: a process that waited here then sees the other's pack and adds
    // no second one.
    if (! c->run ("SELECT 1 FROM creations LIMIT 1").empty())
        return PackResult::notEmpty;
    const auto now = clock.unixSeconds();
    const auto house = houseAccount (*c, houseSkeleton, now);
    if (! house)
        return PackResult::houseNameTaken;
    // Passing on the house's suspension keeps the pack out of the game if the account is
    // suspended. The pack is added as a whole, since an error in one insert prevents the commit.
    for (const auto& creation : creations)
        insertCreation (*c, house->first, house->second, creation, now);
    tx.commit();
    return PackResult::added;
}

//==============================================================================
Storage::Taken SqlStorage::take (const std::vector<Quota>& quotas)
{
    Taken taken;
    // One time serves all the quotas and is returned to the caller, who needs it to have giveBack
    // find the same windows.
    taken.at = clock.unixSeconds();
    auto c = pool.lease();
    Transaction tx (*c, quotas.size() > 1 ? Access::write : Access::singleWrite);
    for (size_t i = 0; i < quotas.size(); ++i)
        if (! count (*c, quotas[i], taken.at))
        {
            // The index tells the caller which quota was full. The earlier ones in the list were
            // already raised and are undone with the transaction.
            taken.refused = (int) i;
            return taken;   // rolled back: nothing counted
        }
    tx.commit();
    return taken;
}

// Undoes an earlier take. `at` must be the time that take returned: with the present time, a
// window that has changed since would be lowered instead of the one that was counted.
void SqlStorage::giveBack (const std::vector<Quota>& quotas, std::int64_t at)
{
    if (quotas.empty())
        return;
    auto c = pool.lease();
    Transaction tx (*c, quotas.size() > 1 ? Access::write : Access::singleWrite);
    // The condition on count keeps a counter from going below zero, and a counter row that has
    // been removed in the meantime is simply not found.
    for (const auto& q : quotas)
        c->run ("UPDATE counters SET count = count - 1 WHERE key = ? AND window_start = ? AND count > 0",
                { q.key, windowStart (at, q.windowSeconds) });
    tx.commit();
}

// Counts frequent events without a database write for each: it books a share of the quota in the
// table at once and hands it out from memory. Other processes see the whole share as used, so
// together they stay within the limit, though part of a share may go unused when its window ends.
bool SqlStorage::takeReserved (const Quota& q)
{
    const auto now = clock.unixSeconds();
    const auto start = windowStart (now, q.windowSeconds);
    {
        // The mutex is held for the look into the map only, not during the database call, so a
        // slow database does not hold up events that still have a reserve.
        std::lock_guard<std::mutex> l (reservesLock);
        if (auto held = reserves.find (q.key); held != reserves.end() && held->second.windowStart == start && held->second.left > 0)
        {
            --held->second.left;
            return true;
        }
    }
    // A sixteenth of the limit, but at least one: a limit of 100 gives 6, while 10 and 0 give 1.
    const int share = std::max (1, q.limit / 16);
    // Raises the counter by the share, capped at the limit, or returns no row if the limit was
    // already reached. With a limit of 100 and a share of 6, a count of 50 becomes 56 and 96
    // becomes 100. The lease ends with this statement, so the connection is back in the pool
    // before the mutex is taken again.
    const auto counted = pool.lease()->run ("INSERT INTO counters (key, window_start, count) VALUES (?1, ?2, ?3) "
                                            "ON CONFLICT (key, window_start) DO UPDATE SET count = CASE "
                                            "WHEN ?4 > 0 AND counters.count + ?3 > ?4 THEN ?4 ELSE counters.count + ?3 END "
                                            "WHERE ?4 = 0 OR counters.count < ?4 RETURNING count",
                                            { q.key, start, share, q.limit });
    if (counted.empty())
        return false;
    // Cut short at the limit, the share is at least this one event.
    const int granted = q.limit == 0 || counted.integer (0, 0) < q.limit ? share : 1;
    std::lock_guard<std::mutex> l (reservesLock);
    // Clears out entries whose window is over, and only once the map is large, as this walks
    // through all of it. Entries still running stay, so 4096 is not an upper bound.
    if (reserves.size() >= 4096)
        for (auto i = reserves.begin(); i != reserves.end();)
            i = i->second.windowEnd <= now ? reserves.erase (i) : std::next (i);
    auto& held = reserves[q.key];
    // The key is new or its entry belongs to another window, whose leftover must not be spent in
    // this one.
    if (held.windowStart != start)
        held = { start, start + std::max (1, q.windowSeconds), 0 };
    // One event of the share is the present call's, so a share of 6 leaves 5. It is added rather
    // than assigned because another thread may have booked a share for the same key while the
    // mutex was free.
    held.left += granted - 1;
    return true;
}

// Reads the table alone, so shares booked by takeReserved appear as used before they have been
// handed out.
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
    // The exact opposite of the test in webSession, which needs last_used above the same bound:
    // what is deleted here could no longer be used there.
    c->run ("DELETE FROM sessions WHERE last_used <= ?", { liveSince (now) });
    c->run ("DELETE FROM web_sessions WHERE last_used <= ?", { liveSince (now) });
    // Goes by the start of the window, not its end, so keepSeconds must be at least the longest
    // window in use. With 3600, a daily counter that began two hours ago would be deleted while
    // still running, and its quota would start afresh.
    c->run ("DELETE FROM counters WHERE window_start < ?", { now - keepSeconds });
    tx.commit();
}

// Throws if the database does not answer. `within` bounds the query only; waiting for a free
// connection comes before it and follows the pool's own limit.
void SqlStorage::ping (std::chrono::milliseconds within)
{
    auto c = pool.lease();
    const auto usual = c->timeout();
    c->setTimeout (within);
    try
    {
        c->run ("SELECT 1");
    }
    catch (...)
    {
        // The connection goes back to the pool even after a failure, so the short timeout must be
        // taken off it before the error is passed on.
        c->setTimeout (usual);
        throw;
    }
    c->setTimeout (usual);
}

Storage::PoolUsage SqlStorage::poolUsage() const
{
    return pool.usage();
}

//==============================================================================
namespace
{
    // As with the random pick, creations alone in FROM, so the newest are walked by their key.
    #define GALLERY_COLUMNS "c.id, (SELECT " PUBLIC_NAME_SQL ("users") " FROM users WHERE users.id = c.user_id), " \
                            "(SELECT word FROM subjects WHERE subjects.id = c.subject_id), c.solve_count, c.solve_seconds, c.created_at"
    // Queries built on this must bind the least number of solves as ?1. A creation with fewer is
    // left out here, just like a hidden one, because the entry shows its word.
    #define REVEALED_FROM "FROM creations c WHERE c.solve_count >= ?1 AND c.hidden = 0 AND c.creator_suspended = 0"

    // Reads the six columns of GALLERY_COLUMNS by position. revealedCreation adds the data behind
    // them as column 6, so a new gallery column would move that index.
    Storage::GalleryEntry galleryEntry (const SqlConnection::Rows& rows, size_t i)
    {
        return { rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2), rows.integer (i, 3), rows.integer (i, 4), rows.integer (i, 5) };
    }

    std::vector<Storage::Leader> leaders (const SqlConnection::Rows& rows)
    {
        std::vector<Storage::Leader> result;
        for (size_t i = 0; i < rows.size(); ++i)
            result.push_back ({ rows.text (i, 0), rows.integer (i, 1), rows.integer (i, 2) });
        return result;
    }
}

// An empty `creator` lists everyone's. An unknown name makes the inner query NULL, which equals no
// user_id, so the list is empty and no error arises. A limit of 20 with an offset of 40 gives
// entries 41 to 60.
std::vector<Storage::GalleryEntry> SqlStorage::revealed (int minSolves, const std::string& creator, int limit, int offset)
{
    auto c = pool.lease();
    const auto rows = creator.empty()
        ? c->run ("SELECT " GALLERY_COLUMNS " " REVEALED_FROM " ORDER BY c.id DESC LIMIT ?2 OFFSET ?3", { minSolves, limit, offset })
        : c->run ("SELECT " GALLERY_COLUMNS " " REVEALED_FROM
                  " AND c.user_id = (SELECT id FROM users WHERE name = ?4) ORDER BY c.id DESC LIMIT ?2 OFFSET ?3",
                  { minSolves, limit, offset, creator });
    std::vector<GalleryEntry> result;
    for (size_t i = 0; i < rows.size(); ++i)
        result.push_back (galleryEntry (rows, i));
    return result;
}

// Nothing comes back for an unknown number, a hidden creation or one with too few solves, so a
// caller cannot tell these cases apart.
std::optional<std::pair<Storage::GalleryEntry, std::string>> SqlStorage::revealedCreation (std::int64_t id, int minSolves)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT " GALLERY_COLUMNS ", c.data " REVEALED_FROM " AND c.id = ?2", { minSolves, id });
    if (rows.empty())
        return std::nullopt;
    return std::make_pair (galleryEntry (rows, 0), rows.text (0, 6));
}

// Builds three lists, each without suspended players and with ties going to the lower id. The
// factor 1.0 in the speed ranking forces a division with fractions: 125 seconds over 2 solves is
// 62.5, where whole numbers would give 62 and false ties. The least number of solves is raised to
// 1, which rules out dividing by zero.
Storage::Leaderboards SqlStorage::leaderboards (int limit, int minSolvesForSpeed)
{
    auto c = pool.lease();
    Leaderboards boards;
    // The house account's creations come with the game: it is no creator to rank.
    boards.creators = leaders (c->run ("SELECT " PUBLIC_NAME_SQL ("users") ", tri_solved, tri_solve_seconds FROM users "
                                       "WHERE suspended = 0 AND tri_solved > 0 AND password_hash <> ?2 "
                                       "ORDER BY tri_solved DESC, id LIMIT ?1", { limit, houseNoPassword }));
    boards.solvers = leaders (c->run ("SELECT " PUBLIC_NAME_SQL ("users") ", guesses_solved, guess_solve_seconds FROM users "
                                      "WHERE suspended = 0 "
                                      "AND guesses_solved > 0 ORDER BY guesses_solved DESC, id LIMIT ?", { limit }));
    // By mean time, seconds over solves; everyone listed has solved at least once.
    boards.fastest = leaders (c->run ("SELECT " PUBLIC_NAME_SQL ("users") ", guesses_solved, guess_solve_seconds FROM users "
                                      "WHERE suspended = 0 "
                                      "AND guesses_solved >= ?1 ORDER BY (guess_solve_seconds * 1.0) / guesses_solved, id LIMIT ?2",
                                      { std::max (1, minSolvesForSpeed), limit }));
    return boards;
}

// A suspended player looks the same as an unknown one here, while stats still gives their figures.
std::optional<Storage::Stats> SqlStorage::publicStats (const std::string& name)
{
    auto c = pool.lease();
    return statsOf (*c, name, true);
}

//==============================================================================
namespace
{
    /** A LIKE pattern matching names that hold the text anywhere. */
    std::string containing (const std::string& text)
    {
        std::string pattern = "%";
        for (const char ch : text)
        {
            // These characters have a meaning in a pattern and must match as themselves: a_b
            // becomes %a\_b%. The backslash fits the ESCAPE clause in players, so the two have to
            // change together. An empty text gives %%, which matches every name.
            if (ch == '%' || ch == '_' || ch == '\\')
                pattern += '\\';
            pattern += ch;
        }
        return pattern + "%";
    }

    // Callers run this in the transaction of the change itself, so there is no change without its
    // entry and no entry for a change that was rolled back.
    void logChange (SqlConnection& c, std::int64_t at, const std::string& moderator, const char* action, const std::string& target)
    {
        c.run ("INSERT INTO moderation_log (at, operator, action, target) VALUES (?, ?, ?, ?)", { at, moderator, action, target });
    }

    /** The player's id if there is one of that name, now suspended or restored; in the caller's transaction. */
    std::optional<std::int64_t> suspendOn (SqlConnection& c, const std::string& name, bool suspended)
    {
        // Finds and changes the player in one statement. The id also comes back if the player was
        // in that state already, so repeating a suspension counts as success.
        const auto found = c.run ("UPDATE users SET suspended = ? WHERE name = ? RETURNING id", { suspended ? 1 : 0, name });
        if (found.empty())
            return std::nullopt;
        // Restoring a player does not bring the log-ins back. The creations are marked through
        // creator_suspended and not through hidden, so one that was hidden for itself stays hidden
        // after the player is restored.
        if (suspended)
            endLogIns (c, found.integer (0, 0));
        // The player's creations leave the game with them, and come back with them.
        c.run ("UPDATE creations SET creator_suspended = ? WHERE user_id = ?", { suspended ? 1 : 0, found.integer (0, 0) });
        return found.integer (0, 0);
    }

    // These words are stored in the reports table, and openReports compares against "creation" in
    // its SQL and its loop, so changing them here alone would cut off the reports already stored.
    const char* kindName (StorageRecords::Report::Target target)
    {
        return target == StorageRecords::Report::Target::creation ? "creation" : "player";
    }

    /** The moderation log's operator for what players' reports did by themselves. */
    const char* const byReports = "(reports)";
}

std::vector<Storage::PlayerRow> SqlStorage::players (const std::string& search, int limit)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT id, name, created_at, tri_created, tri_solved, guesses_solved, suspended FROM users "
                              "WHERE name LIKE ? ESCAPE '\\' ORDER BY id LIMIT ?",
                              { containing (search), limit });
    std::vector<PlayerRow> result;
    for (size_t i = 0; i < rows.size(); ++i)
        result.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.integer (i, 2), rows.integer (i, 3), rows.integer (i, 4),
                            rows.integer (i, 5), rows.integer (i, 6) != 0 });
    return result;
}

std::vector<Storage::CreationRow> SqlStorage::creations (const std::string& player, int limit)
{
    auto c = pool.lease();
    const auto rows = c->run ("SELECT c.id, u.name, s.word, c.created_at, c.solve_count, c.hidden FROM creations c "
                              "JOIN users u ON u.id = c.user_id JOIN subjects s ON s.id = c.subject_id "
                              "WHERE ?1 = '' OR u.name = ?1 ORDER BY c.id DESC LIMIT ?2",
                              { player, limit });
    std::vector<CreationRow> result;
    // The column hidden holds 0 for visible, 1 when a moderator hid the creation and 2 when
    // reports did. Both 1 and 2 set the first flag, and only 2 sets the second.
    for (size_t i = 0; i < rows.size(); ++i)
        result.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2), rows.integer (i, 3), rows.integer (i, 4),
                            rows.integer (i, 5) != 0, rows.integer (i, 5) == 2 });
    return result;
}

Storage::Totals SqlStorage::totals()
{
    auto c = pool.lease();
    // One statement gives the seven numbers in a single row, in the order of the fields of Totals.
    // The last counts live rows in sessions, so a player on two devices counts twice and browser
    // sessions are not included.
    const auto rows = c->run ("SELECT (SELECT count(*) FROM users), (SELECT count(*) FROM users WHERE suspended <> 0), "
                              "(SELECT count(*) FROM creations), (SELECT count(*) FROM creations WHERE hidden <> 0), "
                              "(SELECT count(*) FROM guesses), (SELECT count(*) FROM solves), "
                              "(SELECT count(*) FROM sessions WHERE last_used > ?)",
                              { liveSince (clock.unixSeconds()) });
    return { rows.integer (0, 0), rows.integer (0, 1), rows.integer (0, 2), rows.integer (0, 3), rows.integer (0, 4),
             rows.integer (0, 5), rows.integer (0, 6) };
}

bool SqlStorage::setHidden (std::int64_t creationId, bool hidden, const std::string& moderator)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::write);
    // Writes 0 or 1 over whatever was there, including the 2 set by reports. Open reports stay
    // open; closing them is the work of reviewCreation.
    if (c->run ("UPDATE creations SET hidden = ? WHERE id = ? RETURNING id", { hidden ? 1 : 0, creationId }).empty())
        return false;
    logChange (*c, clock.unixSeconds(), moderator, hidden ? "hide-creation" : "restore-creation", std::to_string (creationId));
    tx.commit();
    return true;
}

bool SqlStorage::setSuspended (const std::string& name, bool suspended, const std::string& moderator)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::write);
    if (! suspendOn (*c, name, suspended))
        return false;
    logChange (*c, clock.unixSeconds(), moderator, suspended ? "suspend" : "restore", name);
    tx.commit();
    return true;
}

Storage::AddedCreation SqlStorage::addCreationBy (const std::string& name, const std::string& houseSkeleton,
                                                  const NewCreation& creation, const std::string& moderator)
{
    using Outcome = AddedCreation::Outcome;
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    std::optional<std::pair<std::int64_t, bool>> creator;
    if (name == houseName)
    {
        // May create the house account on the spot. It is made in this transaction, so it lasts
        // only if the creation is added too.
        creator = houseAccount (*c, houseSkeleton, now);
        if (! creator)
            return { Outcome::houseNameTaken, 0 };
    }
    else
    {
        const auto rows = c->run ("SELECT id, suspended FROM users WHERE name = ?", { name });
        if (rows.empty())
            return { Outcome::noPlayer, 0 };
        creator = std::pair { rows.integer (0, 0), rows.integer (0, 1) != 0 };
    }
    // Suspended creators are turned away here, which is why insertCreation can be given false
    // below.
    if (creator->second)
        return { Outcome::suspended, 0 };
    // Looks for the same data before the insert, as it would otherwise find the new row itself. A
    // duplicate does not prevent the addition; the lowest number with that data is passed back for
    // information, or 0 if there is none.
    const auto same = c->run ("SELECT id FROM creations WHERE data = ? ORDER BY id LIMIT 1", { creation.data });
    const auto id = insertCreation (*c, creator->first, false, creation, now);
    logChange (*c, now, moderator, "add-creation", std::to_string (id));
    tx.commit();
    return { Outcome::added, id, same.empty() ? 0 : same.integer (0, 0) };
}

bool SqlStorage::resetPassword (const std::string& name, const std::string& passwordHash, const std::string& moderator)
{
    auto c = pool.lease();
    Transaction tx (*c, Access::write);
    // Leaves out the house account, whose password marker is how houseAccount recognises it; with
    // a real hash it would be taken for a player's. The caller gets false for it just as for an
    // unknown name.
    const auto found = c->run ("UPDATE users SET password_hash = ?1 WHERE name = ?2 AND password_hash <> ?3 RETURNING id",
                               { passwordHash, name, houseNoPassword });
    if (found.empty())
        return false;
    // Log-ins made with the old password would otherwise outlast it.
    endLogIns (*c, found.integer (0, 0));
    logChange (*c, clock.unixSeconds(), moderator, "reset-password", name);
    tx.commit();
    return true;
}

//==============================================================================
Storage::ReportResult SqlStorage::report (const Report& r, int reportsToHide)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    const bool creation = r.target == Report::Target::creation;
    const bool postgres = c->dialect() == SqlConnection::Dialect::postgres;
    Transaction tx (*c, Access::write);
    // The target's row is locked first, so reports of one target that arrive together are counted one after
    // another and the one that reaches the number takes it out of view.
    const auto target = creation
        ? c->run (postgres ? "SELECT hidden, id FROM creations WHERE id = ? AND hidden = 0 AND creator_suspended = 0 FOR NO KEY UPDATE"
                           : "SELECT hidden, id FROM creations WHERE id = ? AND hidden = 0 AND creator_suspended = 0",
                  { r.targetId })
        : c->run (postgres ? "SELECT name_under_review, name FROM users WHERE id = ? AND suspended = 0 FOR NO KEY UPDATE"
                           : "SELECT name_under_review, name FROM users WHERE id = ? AND suspended = 0",
                  { r.targetId });
    // A creation already hidden, or a target whose player is suspended, is answered like one that
    // does not exist, and no report is stored.
    if (target.empty())
        return ReportResult::unknownTarget;
    if (c->run ("INSERT INTO reports (target_kind, target_id, reporter, reason, at) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT DO NOTHING RETURNING id",
                { kindName (r.target), r.targetId, r.reporter, r.reason, now })
            .empty())
        return ReportResult::alreadyCounted;
    // A reportsToHide of 0 turns this off. The count includes the report just stored but not
    // reviewed ones, so with 3 the third open report takes the target out of view. The test of
    // column 0 keeps a name already under review from being marked and logged again by each
    // further report.
    if (reportsToHide > 0 && target.integer (0, 0) == 0
        && c->run ("SELECT count(*) FROM reports WHERE target_kind = ? AND target_id = ? AND reviewed_at = 0",
                   { kindName (r.target), r.targetId })
                   .integer (0, 0) >= reportsToHide)
    {
        // The 2 marks a creation hidden by reports rather than by a moderator. For a player only
        // the name is withheld; the account and its creations carry on.
        if (creation)
            c->run ("UPDATE creations SET hidden = 2 WHERE id = ?", { r.targetId });
        else
            c->run ("UPDATE users SET name_under_review = 1 WHERE id = ?", { r.targetId });
        logChange (*c, now, byReports, creation ? "reports-hide-creation" : "reports-hide-name", target.text (0, 1));
    }
    tx.commit();
    return ReportResult::counted;
}

std::vector<Storage::ReportGroup> SqlStorage::openReports()
{
    auto c = pool.lease();
    // Both queries run in one read transaction because their results are put together below by
    // kind and id.
    Transaction tx (*c, Access::read);
    const auto groups = c->run ("SELECT r.target_kind, r.target_id, count(*), min(r.at), max(r.at), "
                                "CASE WHEN r.target_kind = 'creation' THEN (SELECT s.word || ' by ' || u.name FROM creations c "
                                "JOIN subjects s ON s.id = c.subject_id JOIN users u ON u.id = c.user_id WHERE c.id = r.target_id) "
                                "ELSE (SELECT name FROM users WHERE id = r.target_id) END, "
                                "CASE WHEN r.target_kind = 'creation' THEN (SELECT hidden FROM creations WHERE id = r.target_id) "
                                "ELSE (SELECT name_under_review FROM users WHERE id = r.target_id) END "
                                "FROM reports r WHERE r.reviewed_at = 0 GROUP BY r.target_kind, r.target_id "
                                "ORDER BY min(r.at), r.target_kind, r.target_id");
    // Sorted by frequency over all targets, which also leaves the reasons within each target in
    // that order, since the loop below picks them out in sequence.
    const auto reasons = c->run ("SELECT target_kind, target_id, reason, count(*) FROM reports WHERE reviewed_at = 0 "
                                 "GROUP BY target_kind, target_id, reason ORDER BY count(*) DESC, reason");
    tx.commit();
    std::vector<ReportGroup> result;
    for (size_t i = 0; i < groups.size(); ++i)
    {
        ReportGroup g;
        g.target = groups.text (i, 0) == "creation" ? Report::Target::creation : Report::Target::player;
        g.targetId = groups.integer (i, 1);
        g.reports = groups.integer (i, 2);
        g.first = groups.integer (i, 3);
        g.last = groups.integer (i, 4);
        g.name = groups.text (i, 5);
        g.hidden = groups.integer (i, 6) != 0;
        // For a target with two reports giving one reason and one giving another, the group has 3
        // reports and its list reads 2, then 1.
        for (size_t k = 0; k < reasons.size(); ++k)
            if (reasons.text (k, 0) == groups.text (i, 0) && reasons.integer (k, 1) == g.targetId)
                g.reasons.emplace_back (reasons.text (k, 2), reasons.integer (k, 3));
        result.push_back (std::move (g));
    }
    return result;
}

namespace
{
    /** Closes the target's open reports: a new report of it counts only from a reporter who never reported it. */
    void closeReports (SqlConnection& c, const char* kind, std::int64_t id, std::int64_t now)
    {
        // A reviewed_at of 0 means open, so a clock standing at 0 must not be written as it is;
        // the least value stored is 1.
        c.run ("UPDATE reports SET reviewed_at = ? WHERE target_kind = ? AND target_id = ? AND reviewed_at = 0",
               { std::max<std::int64_t> (now, 1), kind, id });
    }
}

bool SqlStorage::reviewCreation (std::int64_t creationId, bool keep, const std::string& moderator)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    // Keeping sets 0 and puts the creation back in view. Otherwise 1 replaces the 2 left by
    // reports, so the hiding now counts as the moderator's.
    if (c->run ("UPDATE creations SET hidden = ? WHERE id = ? RETURNING id", { keep ? 0 : 1, creationId }).empty())
        return false;
    closeReports (*c, kindName (Report::Target::creation), creationId, now);
    logChange (*c, now, moderator, keep ? "review-keep-creation" : "review-hide-creation", std::to_string (creationId));
    tx.commit();
    return true;
}

// Settles the reports of a player. Keeping clears the mark on the name; otherwise suspendOn
// suspends the account, which ends its log-ins and withdraws its creations. An unknown name leaves
// `id` empty and nothing is closed or logged.
bool SqlStorage::reviewPlayer (const std::string& name, bool keep, const std::string& moderator)
{
    auto c = pool.lease();
    const auto now = clock.unixSeconds();
    Transaction tx (*c, Access::write);
    std::optional<std::int64_t> id;
    if (keep)
    {
        const auto found = c->run ("UPDATE users SET name_under_review = 0 WHERE name = ? RETURNING id", { name });
        if (! found.empty())
            id = found.integer (0, 0);
    }
    else
    {
        id = suspendOn (*c, name, true);
    }
    if (! id)
        return false;
    closeReports (*c, kindName (Report::Target::player), *id, now);
    logChange (*c, now, moderator, keep ? "review-keep-player" : "review-suspend-player", name);
    tx.commit();
    return true;
}

std::int64_t SqlStorage::openReportCount()
{
    auto c = pool.lease();
    // Counts single reports, not targets, so it can exceed the number of groups from openReports.
    // A count always gives one row, so no test for an empty result is needed.
    return c->run ("SELECT count(*) FROM reports WHERE reviewed_at = 0").integer (0, 0);
}

} // namespace kalmora::server
