#include "server/storage/SqlSteps.h"

#include "server/storage/SqlFragments.h"

namespace kalmora::server
{

std::optional<std::int64_t> SqlSteps::loggedInOn (SqlConnection& c, const std::string& name, const std::string& address,
                                        std::int64_t liveSince)
{
    const auto rows = c.run (LOGGED_IN_PLAYER_SQL, { name, address, liveSince });
    if (rows.empty())
        return std::nullopt;
    return rows.integer (0, 0);
}

void SqlSteps::touchSession (SqlConnection& c, std::int64_t userId, const std::string& address, std::int64_t now)
{
    c.run ("UPDATE sessions SET last_used = ? WHERE user_id = ? AND address = ? AND last_used < ?",
           { now, userId, address, now - touchEvery });
}

/** Ends every log-in of the player, the desktop's and the browsers'. */
void SqlSteps::endLogIns (SqlConnection& c, std::int64_t userId)
{
    c.run ("DELETE FROM sessions WHERE user_id = ?", { userId });
    c.run ("DELETE FROM web_sessions WHERE user_id = ?", { userId });
}

/** A log-in of that device from that address, new or renewed. */
void SqlSteps::startSessionOn (SqlConnection& c, std::int64_t userId, const std::string& address, const std::string& deviceId,
                     std::int64_t now)
{
    c.run (startSessionSql, { userId, address, deviceId, now });
}

/** A player's figures, or nothing if unknown (or suspended, when only those not suspended are asked for). */
std::optional<StorageRecords::Stats> SqlSteps::statsOf (SqlConnection& c, const std::string& name, bool unlessSuspended)
{
    return statsFrom (c.run (statsSql (unlessSuspended), { name }));
}

/** The query of statsOf(), its parameter the player's name. */
const char* SqlSteps::statsSql (bool unlessSuspended)
{
    #define STATS_SQL "SELECT tri_created, tri_solved, tri_solve_seconds, guesses_solved, guess_solve_seconds, " \
                      "name_under_review FROM users WHERE name = ?"
    return unlessSuspended ? STATS_SQL " AND suspended = 0" : STATS_SQL;
    #undef STATS_SQL
}

std::optional<StorageRecords::Stats> SqlSteps::statsFrom (const SqlConnection::Rows& rows)
{
    if (rows.empty())
        return std::nullopt;
    return StorageRecords::Stats { rows.integer (0, 0), rows.integer (0, 1), rows.integer (0, 2), rows.integer (0, 3),
                                   rows.integer (0, 4), rows.integer (0, 5) != 0 };
}

/** The house account's number and whether it is suspended, the account made first if it is missing (without
    a skeleton when an older account looks like it); nothing when a player holds its name. */
std::optional<std::pair<std::int64_t, bool>> SqlSteps::houseAccount (SqlConnection& c, const std::string& skeleton, std::int64_t now)
{
    c.run ("INSERT INTO users (name, skeleton, password_hash, created_at) "
           "VALUES (?1, CASE WHEN EXISTS (SELECT 1 FROM users WHERE skeleton = ?2) THEN NULL ELSE ?2 END, ?3, ?4) "
           "ON CONFLICT DO NOTHING",
           { StorageRecords::houseName, skeleton, StorageRecords::houseNoPassword, now });
    const auto rows = c.run ("SELECT id, suspended FROM users WHERE name = ? AND password_hash = ?",
                             { StorageRecords::houseName, StorageRecords::houseNoPassword });
    if (rows.empty())
        return std::nullopt;
    return std::pair { rows.integer (0, 0), rows.integer (0, 1) != 0 };
}

/** Stores a creation and counts it in its creator's row; its number. */
std::int64_t SqlSteps::insertCreation (SqlConnection& c, std::int64_t userId, bool creatorSuspended,
                             const StorageRecords::NewCreation& creation, std::int64_t now)
{
    const auto made = c.run ("INSERT INTO creations (user_id, subject_id, data, created_at, creator_suspended) "
                             "VALUES (?, ?, ?, ?, ?) RETURNING id",
                             { userId, creation.subjectId, creation.data, now, creatorSuspended ? 1 : 0 });
    c.run ("UPDATE users SET tri_created = tri_created + 1 WHERE id = ?", { userId });
    return made.integer (0, 0);
}

/** Counts one event under the quota in its window unless it is at its limit; false if it is. Counting and
    checking are one statement, under the row's lock: attempts under way count, and a burst in parallel
    gets no more than the same attempts one after another. */
bool SqlSteps::count (SqlConnection& c, const StorageRecords::Quota& q, std::int64_t at)
{
    // Two single-row statements without RETURNING, not one upsert: inside a longer transaction SQLite gives
    // an upsert or a RETURNING a statement journal, whose buffer allocated and freed on every call made a
    // guess with its quotas take twice as long as one without.
    const auto start = windowStart (at, q.windowSeconds);
    c.run (counterRowSql, { q.key, start });
    return c.run (countSql, { q.key, start, q.limit }).changed() == 1;
}

/** The key of the first of the charge's quotas at its limit, checked ones first, or an empty string once
    all of the counted ones are counted. In the caller's transaction, which must end without commit when
    a quota is refused. */
std::string SqlSteps::charge (SqlConnection& c, const StorageRecords::Charge& charge, std::int64_t at)
{
    for (const auto& q : charge.checked)
    {
        const auto rows = c.run ("SELECT count FROM counters WHERE key = ? AND window_start = ?",
                                 { q.key, windowStart (at, q.windowSeconds) });
        if (q.limit > 0 && ! rows.empty() && rows.integer (0, 0) >= q.limit)
            return q.key;
    }
    for (const auto& q : charge.counted)
        if (! count (c, q, at))
            return q.key;
    return {};
}

StorageRecords::Written SqlSteps::refused (std::string key)
{
    return { StorageRecords::WriteResult::refused, std::move (key), 0 };
}

void SqlSteps::logChange (SqlConnection& c, std::int64_t at, const std::string& moderator, const char* action, const std::string& target)
{
    c.run ("INSERT INTO moderation_log (at, operator, action, target) VALUES (?, ?, ?, ?)", { at, moderator, action, target });
}

/** The player's id if there is one of that name, now suspended or restored; in the caller's transaction. */
std::optional<std::int64_t> SqlSteps::suspendOn (SqlConnection& c, const std::string& name, bool suspended)
{
    const auto found = c.run ("UPDATE users SET suspended = ? WHERE name = ? RETURNING id", { suspended ? 1 : 0, name });
    if (found.empty())
        return std::nullopt;
    if (suspended)
        endLogIns (c, found.integer (0, 0));
    // The player's creations leave the game with them, and come back with them.
    c.run ("UPDATE creations SET creator_suspended = ? WHERE user_id = ?", { suspended ? 1 : 0, found.integer (0, 0) });
    return found.integer (0, 0);
}

const char* SqlSteps::kindName (StorageRecords::Report::Target target)
{
    return target == StorageRecords::Report::Target::creation ? "creation" : "player";
}

std::vector<StorageRecords::CreationRow> SqlSteps::creationRows (SqlConnection& c, const std::string& player, int limit)
{
    // One player's by their key; everyone's (the operator's list) newest first.
    #define CREATION_ROWS "SELECT c.id, u.name, s.word, c.created_at, c.solve_count, c.hidden FROM creations c " \
                          "JOIN users u ON u.id = c.user_id JOIN subjects s ON s.id = c.subject_id "
    const auto rows = player.empty()
        ? c.run (CREATION_ROWS "ORDER BY c.id DESC LIMIT ?", { limit })
        : c.run (CREATION_ROWS "WHERE c.user_id = (SELECT id FROM users WHERE name = ?1) ORDER BY c.id DESC LIMIT ?2", { player, limit });
    #undef CREATION_ROWS
    std::vector<StorageRecords::CreationRow> result;
    for (size_t i = 0; i < rows.size(); ++i)
        result.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2), rows.integer (i, 3), rows.integer (i, 4),
                            rows.integer (i, 5) != 0, rows.integer (i, 5) == 2 });
    return result;
}

} // namespace kalmora::server
