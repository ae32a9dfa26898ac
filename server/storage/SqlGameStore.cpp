/*
 * Keeps players, sessions, creations, guesses and hand-outs in SQL, on connections leased from the
 * shared pool. Steps that belong together share one transaction with commit() last, so a refused
 * request returns before anything is committed. For ranking, randomCreation notes in memory which
 * creation was handed to whom and when, and writeHandOuts stores those notes in batches.
 * recordGuess later looks the time up, in memory first and then in the table, and addGuess turns
 * it into the ranked seconds of a first solve.
 */
#include "server/storage/SqlGameStore.h"

#include "server/storage/SqlFragments.h"
#include "server/storage/SqlSteps.h"
#include "server/storage/StorageError.h"

#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;
}

SqlGameStore::SqlGameStore (SqlShared& shared, QuotaStore& q) : db (shared), counts (q)
{
}

// Returns the words in the given order with their ids, adding the ones not yet stored. A word
// listed twice gets the same id both times. One transaction covers the whole list, so a throw part
// way commits none of it.
std::vector<StorageRecords::Subject> SqlGameStore::syncSubjects (const std::vector<std::string>& words)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    std::vector<Subject> result;
    result.reserve (words.size());
    for (const auto& word : words)
    {
        c->run ("INSERT INTO subjects (word) VALUES (?) ON CONFLICT (word) DO NOTHING", { word });
        // Asked separately because DO NOTHING gives no row back for a word that is already there.
        const auto rows = c->run ("SELECT id FROM subjects WHERE word = ?", { word });
        if (rows.empty())
            throw std::runtime_error ("subject vanished: " + word);
        result.push_back ({ rows.integer (0, 0), word });
    }
    tx.commit();
    return result;
}

// Suspended players are returned too, with the flag set: the caller decides what they may do.
std::optional<StorageRecords::User> SqlGameStore::findUser (const std::string& name)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT id, name, password_hash, suspended, created_at FROM users WHERE name = ?", { name });
    if (rows.empty())
        return std::nullopt;
    return User { rows.integer (0, 0), rows.text (0, 1), rows.text (0, 2), rows.integer (0, 3) != 0, rows.integer (0, 4) };
}

// Creates the account and, if an address is given, its first session in the same transaction, so
// neither is committed without the other. A null address creates the account alone.
StorageRecords::CreateResult SqlGameStore::createUser (const std::string& name, const std::string& skeleton,
                                              const std::string& passwordHash, const std::string* address,
                                              const std::string& deviceId)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    const auto now = db.clock.unixSeconds();
    // Either the name or its skeleton taken: the name is taken.
    const auto made = c->run ("INSERT INTO users (name, skeleton, password_hash, created_at) VALUES (?, ?, ?, ?) "
                              "ON CONFLICT DO NOTHING RETURNING id",
                              { name, skeleton, passwordHash, now });
    if (made.empty())
        return CreateResult::nameTaken;
    if (address != nullptr)
        SqlSteps::startSessionOn (*c, made.integer (0, 0), *address, deviceId, now);
    tx.commit();
    return CreateResult::created;
}

// Lists the accounts whose skeleton is still NULL, for setSkeleton to fill in. The suspended flag
// is not read and is given as false for everyone, so do not judge an account by these records.
std::vector<StorageRecords::User> SqlGameStore::usersWithoutSkeleton()
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT id, name, password_hash FROM users WHERE skeleton IS NULL ORDER BY id");
    std::vector<User> users;
    for (size_t i = 0; i < rows.size(); ++i)
        users.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2), false });
    return users;
}

// Sets the skeleton unless some row holds it already, this player's own included; test and write
// are one statement. False means it was taken or the id is unknown, as RETURNING then yields no
// row.
bool SqlGameStore::setSkeleton (std::int64_t userId, const std::string& skeleton)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::singleWrite);
    const auto set = c->run ("UPDATE users SET skeleton = ?1 WHERE id = ?2 "
                             "AND NOT EXISTS (SELECT 1 FROM users WHERE skeleton = ?1) RETURNING id",
                             { skeleton, userId });
    tx.commit();
    return ! set.empty();
}

std::optional<StorageRecords::User> SqlGameStore::userWithSkeleton (const std::string& skeleton)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT id, name FROM users WHERE skeleton = ?", { skeleton });
    if (rows.empty())
        return std::nullopt;
    // Only the id and the name come from the row; the empty hash, the false and the 0 say nothing
    // about the account.
    return User { rows.integer (0, 0), rows.text (0, 1), {}, false, 0 };
}

void SqlGameStore::setPasswordHash (std::int64_t userId, const std::string& passwordHash)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::singleWrite);
    c->run ("UPDATE users SET password_hash = ? WHERE id = ?", { passwordHash, userId });
    tx.commit();
}

// An exclusive log-in ends the player's sessions at every other address and leaves those at this
// one.
void SqlGameStore::startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                               bool exclusive)
{
    // One round trip, one transaction.
    std::vector<SqlConnection::Query> queries;
    if (exclusive)
        queries.push_back ({ "DELETE FROM sessions WHERE user_id = ? AND address <> ?", { userId, address } });
    queries.push_back ({ SqlSteps::startSessionSql, { userId, address, deviceId, db.clock.unixSeconds() } });
    db.pool.lease()->runAll (queries);
}

// Only sessions at the given address are ended, so the player stays logged in elsewhere.
void SqlGameStore::endSession (std::int64_t userId, const std::string& address, const std::string& deviceId)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::singleWrite);
    // A log-in made by account creation carries no device id; the next log-out ends it too.
    c->run ("DELETE FROM sessions WHERE user_id = ? AND address = ? AND (device_id = ? OR device_id = '')",
            { userId, address, deviceId });
    tx.commit();
}

// liveSince turns the current time into the cutoff for a live session; removeExpired deletes by
// the same cutoff.
std::optional<std::int64_t> SqlGameStore::loggedInUser (const std::string& name, const std::string& address)
{
    auto c = db.pool.lease();
    return SqlSteps::loggedInOn (*c, name, address, db.liveSince (db.clock.unixSeconds()));
}

void SqlGameStore::startWebSession (const std::string& tokenHash, std::int64_t userId)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::singleWrite);
    // ?3 is bound once and used twice, so created_at and last_used start out equal.
    c->run ("INSERT INTO web_sessions (token_hash, user_id, created_at, last_used) VALUES (?1, ?2, ?3, ?3)",
            { tokenHash, userId, now });
    tx.commit();
}

// Finds the player of a web session and keeps the session alive by moving last_used forward. An
// unknown hash, an expired session and a suspended player all give nullopt, and the caller cannot
// tell them apart.
std::optional<StorageRecords::User> SqlGameStore::webSession (const std::string& tokenHash)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    const auto rows = c->run ("SELECT users.id, users.name, web_sessions.last_used, users.created_at FROM web_sessions "
                              "JOIN users ON users.id = web_sessions.user_id "
                              "WHERE web_sessions.token_hash = ? AND web_sessions.last_used > ? AND users.suspended = 0",
                              { tokenHash, db.liveSince (now) });
    if (rows.empty())
        return std::nullopt;
    // Written only once last_used is more than touchEvery old, so frequent requests cost a read
    // alone. If touchEvery were 60 and now 1000, a last_used of 939 would be moved to 1000 and one
    // of 940 left. touchEvery has to stay well below a session's life, or a session in steady use
    // would expire untouched.
    if (rows.integer (0, 2) < now - touchEvery)
    {
        Transaction tx (*c, Access::singleWrite);
        c->run ("UPDATE web_sessions SET last_used = ? WHERE token_hash = ?", { now, tokenHash });
        tx.commit();
    }
    // The false is a fact here, since the query passes over suspended players; the hash is empty
    // because it was not read.
    return User { rows.integer (0, 0), rows.text (0, 1), {}, false, rows.integer (0, 3) };
}

void SqlGameStore::endWebSession (const std::string& tokenHash)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::singleWrite);
    c->run ("DELETE FROM web_sessions WHERE token_hash = ?", { tokenHash });
    tx.commit();
}

// Adds a creation for a logged-in player and returns its new id. The quota charge and the insert
// share the transaction, so a creation that fails to be stored commits no charge.
StorageRecords::Written SqlGameStore::addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                                          const std::string& data, const Charge& quotas)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::write);
    const auto userId = SqlSteps::loggedInOn (*c, name, address, db.liveSince (now));
    if (! userId)
        return { WriteResult::notLoggedIn, {}, 0 };
    // An empty key means the charge went through; any other goes back with the refusal. It comes
    // after the log-in check, so a request without a session uses up no quota.
    if (auto key = SqlSteps::charge (*c, quotas, now); ! key.empty())
        return SqlSteps::refused (std::move (key));
    const auto made = c->run ("INSERT INTO creations (user_id, subject_id, data, created_at) VALUES (?, ?, ?, ?) RETURNING id",
                              { *userId, subjectId, data, now });
    // A running total on the player's row: it must change in the same transaction as the insert,
    // or it would drift from the creations it counts.
    c->run ("UPDATE users SET tri_created = tri_created + 1 WHERE id = ?", { *userId });
    SqlSteps::touchSession (*c, *userId, address, now);
    tx.commit();
    return { WriteResult::done, {}, made.integer (0, 0) };
}

// Finds hidden creations and those of suspended creators as well; addGuess is where they are
// turned away.
std::optional<StorageRecords::GuessTarget> SqlGameStore::findGuessTarget (std::int64_t creationId)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT creations.id, creations.subject_id, subjects.word FROM creations "
                              "JOIN subjects ON subjects.id = creations.subject_id WHERE creations.id = ?",
                              { creationId });
    if (rows.empty())
        return std::nullopt;
    return GuessTarget { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2) };
}

// Looks a name's id up once and remembers it. An unknown name gives 0 and is not remembered, so an
// account made later is found by a later call. It runs on the caller's connection, so no second
// one is leased while the first is held.
std::int64_t SqlGameStore::sharedPlayer (SqlConnection& c, const std::string& name)
{
    // Accounts are never removed or renamed: a number once found stays right.
    std::lock_guard<std::mutex> guard (sharedLock);
    if (auto known = sharedIds.find (name); known != sharedIds.end())
        return known->second;
    const auto rows = c.run ("SELECT id FROM users WHERE name = ?", { name });
    if (rows.empty())
        return 0;
    return sharedIds[name] = rows.integer (0, 0);
}

std::optional<StorageRecords::Creation> SqlGameStore::randomCreation (const PassOver& p)
{
    const auto now = db.clock.unixSeconds();
    std::optional<Creation> picked;
    {
        // The block gives the connection back before writeHandOuts leases its own. Threads that
        // each held one while waiting for another could drain the pool and stall.
        auto c = db.pool.lease();
        // Numbers are never reused and creations never deleted, so a number drawn at random is nearly always taken;
        // where a failed insert left a gap (or a creation may not be guessed), the next one above stands in, and
        // above the last one the first. One statement on either backend: one round trip on PostgreSQL.
        std::int64_t random[4];
        randombytes_buf (random, sizeof (random));
        // Clears the sign bit, so each number is 0 or more: -1, all bits set, becomes INT64_MAX
        // and INT64_MIN becomes 0. Negating instead would overflow for INT64_MIN.
        for (auto& r : random)
            r &= INT64_MAX;
        const auto since = db.liveSince (now);
        const auto shared = sharedPlayer (*c, p.sharedName);
        // The values are bound by position: their order must match the parameters of the statement
        // from pickStatement.
        const auto rows = c->run (pickStatement(), { p.address, since, p.player, shared, random[0], random[1], random[2], random[3] });
        if (rows.empty())
            return std::nullopt;
        picked = Creation { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2), rows.integer (0, 3), rows.text (0, 4) };
    }
    // The hand-out is noted here and written with others a moment later: a pick costs no write.
    if (! p.handOutTo.empty() && handOuts.note (p.handOutTo, picked->id, now))
    {
        try
        {
            writeHandOuts();
        }
        catch (const StorageError&)
        {
            // A full disk: the pick is still answered, its solve unranked.
        }
    }
    return picked;
}

const char* SqlGameStore::pickStatement() const
{
    return PICK_SQL;
}

// Fills in handedAt from the hand-outs noted in memory. A time already set is kept; one not found
// stays 0, which sends addGuess to the table.
StorageRecords::Guess SqlGameStore::withHandOut (const Guess& guess) const
{
    auto g = guess;
    if (g.handedAt == 0 && ! g.handedTo.empty())
        if (const auto at = handOuts.handedAt (g.handedTo, g.creationId))
            g.handedAt = *at;
    return g;
}

// Stores the noted hand-outs as one batch in one transaction. The lock lets one thread write at a
// time, so each take() is paired with its own written(); a second caller waits, then takes what is
// there by then.
void SqlGameStore::writeHandOuts()
{
    std::lock_guard<std::mutex> guard (handOutWriting);
    const auto batch = handOuts.take();
    if (batch.empty())
        return;
    // Declared before the lease and the transaction, so it is destroyed after them: written() runs
    // once the commit is over, and also when the write throws. Moving it below them would report
    // the batch written too early.
    struct Forget
    {
        HandOutBook& book;
        ~Forget() { book.written(); }
    } forget { handOuts };
    // One round trip for the batch: on PostgreSQL a network's 64 hand-outs were 64 trips a quarter second.
    const std::int64_t places = handOutsPerNetwork;
    std::vector<SqlConnection::Query> writes;
    writes.reserve (batch.size());
    for (const auto& h : batch)
        writes.push_back ({ HAND_OUT_SQL ("?1", "CAST(?2 AS BIGINT)", "?3", "?4", ""), { h.network, h.creationId, h.at, places } });
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    c->runAll (writes);
    tx.commit();
}

// Takes guesses from both kinds of player: one with a webSession is looked up by it, any other by
// name and address. Only a result of done reaches commit().
StorageRecords::Written SqlGameStore::recordGuess (const Guesser& who, const Guess& guess, const Charge& quotas)
{
    const auto g = withHandOut (guess);
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::write);
    const bool browser = ! who.webSession.empty();
    std::optional<std::int64_t> found;
    if (! browser)
        found = SqlSteps::loggedInOn (*c, who.name, who.address, db.liveSince (now));
    else if (const auto rows = c->run (WEB_PLAYER_SQL, { who.webSession, db.liveSince (now) }); ! rows.empty())
        found = rows.integer (0, 0);
    if (! found)
        return { WriteResult::notLoggedIn, {}, 0 };
    auto written = addGuess (*c, *found, g, quotas, now);
    if (written.result != WriteResult::done)
        return written;
    // A web session is not touched here; webSession moves its last_used.
    if (! browser)
        SqlSteps::touchSession (*c, *found, who.address, now);
    tx.commit();
    return written;
}

// Runs inside the caller's transaction and leaves the commit to it. Every guess that passes the
// checks is stored, but the counters move only on a player's first right answer to someone else's
// creation. If player 7 solves creation 12 twice, there are two rows in guesses, one in solves and
// one raise of the counters.
StorageRecords::Written SqlGameStore::addGuess (SqlConnection& c, std::int64_t userId, const Guess& g, const Charge& quotas,
                                       std::int64_t now)
{
    // The creation's row is locked first and the players' rows in the order of their numbers, as PostgreSQL's
    // single statement does, so the two kinds of guess cannot deadlock.
    #define VISIBLE_SQL "SELECT user_id, " UNRANKED_CREATOR_SQL ("creations.user_id", "?2", "?3") " FROM creations " \
                        "WHERE id = ?1 AND hidden = 0 AND creator_suspended = 0"
    // Only a right guess can go on to update the creation's row, so wrong ones take no row lock.
    // The clause is PostgreSQL's own and is left out for SQLite, where writers take turns anyway.
    const auto visible = c.run (c.dialect() == SqlConnection::Dialect::postgres && g.right ? VISIBLE_SQL " FOR NO KEY UPDATE" : VISIBLE_SQL,
                                { g.creationId, houseNoPassword, guestName });
    #undef VISIBLE_SQL
    if (visible.empty())
        return { WriteResult::unknownCreation, {}, 0 };
    if (auto key = SqlSteps::charge (c, quotas, now); ! key.empty())
        return SqlSteps::refused (std::move (key));
    const auto creatorId = visible.integer (0, 0);
    // The result is not set below, and recordGuess commits only on done, so the default has to be
    // done.
    Written written;
    written.ownCreation = creatorId == userId;
    c.run ("INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
           "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
           { userId, g.creationId, g.answer, g.right ? 1 : 0, g.timeSpent, g.hints, g.tries, now });
    // The insert must stay last in this condition, or wrong answers and creators' own guesses
    // would be entered as solves. A row comes back only the first time; a repeat conflicts,
    // returns none and leaves the counters alone.
    if (g.right && creatorId != userId
        && ! c.run ("INSERT INTO solves (user_id, creation_id) VALUES (?, ?) ON CONFLICT DO NOTHING RETURNING user_id",
                    { userId, g.creationId })
                 .empty())
    {
        // A first solve is ranked from the server's own hand-out, never from the client's clock.
        std::int64_t handedAt = g.handedAt;
        // Reached when memory held no time for this hand-out. A NULL from the table leaves
        // handedAt at 0, and the solve goes unranked.
        if (handedAt == 0 && ! g.handedTo.empty())
            if (const auto rows = c.run (HANDED_OUT_AT_SQL ("?1", "?2"), { g.handedTo, g.creationId }); ! rows.isNull (0, 0))
                handedAt = rows.integer (0, 0);
        // -1 stands for unranked: no hand-out time is known, or the creator is one whose creations
        // do not rank. Otherwise it is the time since the hand-out, held between 0 and the limit:
        // handed out at 1000 and solved at 1042 gives 42, if the limit allows, and a clock set
        // back to 990 gives 0.
        const auto ranked = handedAt > 0 && visible.integer (0, 1) == 0
                                ? std::clamp (now - handedAt, (std::int64_t) 0, Guess::maxCountedSeconds) : (std::int64_t) -1;
        // One statement changes both rows, and CASE picks the columns. With solver 7, creator 3
        // and 40 counted seconds, row 7 gains 1 in guesses_solved and 40 in guess_solve_seconds,
        // row 3 gains 1 in tri_solved and 40 in tri_solve_seconds. This relies on the two ids
        // being different, which the condition above ensures.
        c.run ("UPDATE users SET "
               "guesses_solved = guesses_solved + CASE WHEN id = ?1 THEN 1 ELSE 0 END, "
               "guess_solve_seconds = guess_solve_seconds + CASE WHEN id = ?1 THEN CAST(?3 AS BIGINT) ELSE 0 END, "
               "tri_solved = tri_solved + CASE WHEN id = ?1 THEN 0 ELSE 1 END, "
               "tri_solve_seconds = tri_solve_seconds + CASE WHEN id = ?1 THEN 0 ELSE CAST(?3 AS BIGINT) END, "
               RANKED_COUNTERS_SQL ("?1", "CAST(?4 AS BIGINT)") " "
               "WHERE id IN (?1, ?2)",
               { userId, creatorId, g.countedSeconds, ranked });
        // The gallery compares solve_count with its minimum to decide whether a creation is
        // revealed, so this may run only once per player and creation.
        c.run ("UPDATE creations SET solve_count = solve_count + 1, solve_seconds = solve_seconds + ? WHERE id = ?",
               { g.countedSeconds, g.creationId });
    }
    return written;
}

std::optional<StorageRecords::Stats> SqlGameStore::stats (const std::string& name)
{
    auto c = db.pool.lease();
    return SqlSteps::statsOf (*c, name, false);
}

std::vector<StorageRecords::CreationRow> SqlGameStore::ownCreations (const std::string& name, int limit)
{
    auto c = db.pool.lease();
    return SqlSteps::creationRows (*c, name, limit);
}

bool SqlGameStore::hasCreations()
{
    auto c = db.pool.lease();
    return ! c->run ("SELECT 1 FROM creations LIMIT 1").empty();
}

// Adds the starter creations under the house account, but only to a table with no creations at
// all; even a hidden one counts. Check and inserts share a transaction, so another process sees
// the whole pack or none of it, and a failure part way leaves the table empty for the next try.
StorageRecords::PackResult SqlGameStore::addStarterPack (const std::string& houseSkeleton, const std::vector<NewCreation>& creations)
{
    auto c = db.pool.lease();
    // Another process starting at the same moment may hold the lock while it adds the pack: wait for it.
    struct LongerTimeout
    {
        SqlConnection& connection;
        // Read before the constructor's body changes the timeout, and put back by the destructor,
        // so the pooled connection does not keep the long one. It reads connection, which must
        // stay declared above it.
        const std::chrono::milliseconds usual = connection.timeout();
        explicit LongerTimeout (SqlConnection& sc) : connection (sc) { connection.setTimeout (std::chrono::minutes (1)); }
        ~LongerTimeout() { connection.setTimeout (usual); }
    } longer (*c);

    // Opened after the timeout is raised, so that the longer wait covers taking the lock.
    Transaction tx (*c, Access::write);
    // SQLite's writer lock lets one process in at a time; PostgreSQL needs a lock of its own (the schema's lock
    // number plus one), or two processes could both find no creations.
    if (c->dialect() == SqlConnection::Dialect::postgres)
        c->run ("SELECT pg_advisory_xact_lock(7262518)");
    if (! c->run ("SELECT 1 FROM creations LIMIT 1").empty())
        return PackResult::notEmpty;
    const auto now = db.clock.unixSeconds();
    const auto house = SqlSteps::houseAccount (*c, houseSkeleton, now);
    if (! house)
        return PackResult::houseNameTaken;
    for (const auto& creation : creations)
        SqlSteps::insertCreation (*c, house->first, house->second, creation, now);
    tx.commit();
    return PackResult::added;
}
// Clears out sessions, quota counters and hand-outs that have run out. keepSeconds must cover the
// longest quota window, or a count still in use would be dropped and start again from nothing.
void SqlGameStore::removeExpired (int keepSeconds)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::write);
    // The exact opposite of the last_used > cutoff test in webSession: a session right at the
    // cutoff is already dead there and goes here.
    c->run ("DELETE FROM sessions WHERE last_used <= ?", { db.liveSince (now) });
    c->run ("DELETE FROM web_sessions WHERE last_used <= ?", { db.liveSince (now) });
    // With keepSeconds at 3600 and now at 10000, a window begun at 6399 goes and one begun at 6400
    // stays.
    c->run ("DELETE FROM counters WHERE window_start < ?", { now - keepSeconds });
    // A network's hand-outs go together once the newest can no longer time a solve, so its places stay 0 to n - 1.
    c->run ("DELETE FROM handouts WHERE network IN (SELECT network FROM handouts GROUP BY network HAVING max(handed_at) < ?)",
            { now - Guess::maxCountedSeconds });
    tx.commit();
}

} // namespace kalmora::server
