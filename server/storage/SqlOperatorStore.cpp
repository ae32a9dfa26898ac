/*
 * Gives an operator lists of players, creations, totals and open reports, and carries out the
 * operator's changes. Each change runs in one write transaction: it alters the rows, logs the
 * change under the moderator's name and commits last, so a change and its log entry are stored
 * together or not at all. A return before the commit rolls everything back. Reviewing a target
 * also closes its open reports in that same transaction.
 */
#include "server/storage/SqlOperatorStore.h"

#include "server/storage/SqlFragments.h"
#include "server/storage/SqlSteps.h"

#include <algorithm>

namespace kalmora::server
{

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;
}

SqlOperatorStore::SqlOperatorStore (SqlShared& shared) : db (shared)
{
}

namespace
{
    /** A LIKE pattern matching names that hold the text anywhere. */
    std::string containing (const std::string& text)
    {
        std::string pattern = "%";
        for (const char ch : text)
        {
            // The query names the backslash as its escape character, so wildcards in the search
            // match only themselves: a_b becomes %a\_b%. An empty search becomes %%, which matches
            // every name.
            if (ch == '%' || ch == '_' || ch == '\\')
                pattern += '\\';
            pattern += ch;
        }
        return pattern + "%";
    }
}

std::vector<StorageRecords::PlayerRow> SqlOperatorStore::players (const std::string& search, int limit)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT id, name, created_at, tri_created, tri_solved, guesses_solved, suspended FROM users "
                              "WHERE name LIKE ? ESCAPE '\\' ORDER BY id LIMIT ?",
                              { containing (search), limit });
    std::vector<PlayerRow> result;
    for (size_t i = 0; i < rows.size(); ++i)
        result.push_back ({ rows.integer (i, 0), rows.text (i, 1), rows.integer (i, 2), rows.integer (i, 3), rows.integer (i, 4),
                            rows.integer (i, 5), rows.integer (i, 6) != 0 });
    return result;
}

std::vector<StorageRecords::CreationRow> SqlOperatorStore::creations (const std::string& player, int limit)
{
    auto c = db.pool.lease();
    return SqlSteps::creationRows (*c, player, limit);
}

StorageRecords::Totals SqlOperatorStore::totals()
{
    auto c = db.pool.lease();
    // The seventh figure counts rows of sessions alone, not web_sessions, and only those used
    // since the log-in lifetime began: with a lifetime of 3600 and the clock at 10000, last_used
    // must be above 6400.
    const auto rows = c->run ("SELECT (SELECT count(*) FROM users), (SELECT count(*) FROM users WHERE suspended <> 0), "
                              "(SELECT count(*) FROM creations), (SELECT count(*) FROM creations WHERE hidden <> 0), "
                              "(SELECT count(*) FROM guesses), (SELECT count(*) FROM solves), "
                              "(SELECT count(*) FROM sessions WHERE last_used > ?)",
                              { db.liveSince (db.clock.unixSeconds()) });
    return { rows.integer (0, 0), rows.integer (0, 1), rows.integer (0, 2), rows.integer (0, 3), rows.integer (0, 4),
             rows.integer (0, 5), rows.integer (0, 6) };
}

bool SqlOperatorStore::setHidden (std::int64_t creationId, bool hidden, const std::string& moderator)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    // Hiding stores 1, which keeps an operator's decision apart from the 2 that players' reports
    // set. RETURNING makes a missing creation show as an empty result; one already in the wanted
    // state still matches and is logged again.
    if (c->run ("UPDATE creations SET hidden = ? WHERE id = ? RETURNING id", { hidden ? 1 : 0, creationId }).empty())
        return false;
    SqlSteps::logChange (*c, db.clock.unixSeconds(), moderator, hidden ? "hide-creation" : "restore-creation", std::to_string (creationId));
    tx.commit();
    return true;
}

bool SqlOperatorStore::setSuspended (const std::string& name, bool suspended, const std::string& moderator)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    // Besides the flag on the user, suspendOn() marks the player's creations and, when suspending,
    // ends their log-ins. All of that belongs to this transaction, so it must not be committed
    // halfway.
    if (! SqlSteps::suspendOn (*c, name, suspended))
        return false;
    SqlSteps::logChange (*c, db.clock.unixSeconds(), moderator, suspended ? "suspend" : "restore", name);
    tx.commit();
    return true;
}

StorageRecords::AddedCreation SqlOperatorStore::addCreationBy (const std::string& name, const std::string& houseSkeleton,
                                                  const NewCreation& creation, const std::string& moderator)
{
    using Outcome = AddedCreation::Outcome;
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::write);
    std::optional<std::pair<std::int64_t, bool>> creator;
    if (name == houseName)
    {
        // The house account is made here if it is missing. There is no result when a player holds
        // the name, which shows by a password hash other than houseNoPassword.
        creator = SqlSteps::houseAccount (*c, houseSkeleton, now);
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
    // Suspended creators are turned away here, which is why insertCreation() below can be told
    // that the creator is not suspended.
    if (creator->second)
        return { Outcome::suspended, 0 };
    // Looked up before the insert, since afterwards the new row would match its own data. A
    // duplicate does not stop the insert: the lowest id with the same data is handed back beside
    // the new one, or 0 if there is none.
    const auto same = c->run ("SELECT id FROM creations WHERE data = ? ORDER BY id LIMIT 1", { creation.data });
    const auto id = SqlSteps::insertCreation (*c, creator->first, false, creation, now);
    SqlSteps::logChange (*c, now, moderator, "add-creation", std::to_string (id));
    tx.commit();
    return { Outcome::added, id, same.empty() ? 0 : same.integer (0, 0) };
}

bool SqlOperatorStore::resetPassword (const std::string& name, const std::string& passwordHash, const std::string& moderator)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    // The house account is left out, because houseAccount() recognises it by that very hash and
    // would no longer find it after a reset. For the caller it looks like an unknown name: false,
    // and nothing logged.
    const auto found = c->run ("UPDATE users SET password_hash = ?1 WHERE name = ?2 AND password_hash <> ?3 RETURNING id",
                               { passwordHash, name, houseNoPassword });
    if (found.empty())
        return false;
    // Log-ins made with the old password end with it, on the desktop and in browsers.
    SqlSteps::endLogIns (*c, found.integer (0, 0));
    SqlSteps::logChange (*c, db.clock.unixSeconds(), moderator, "reset-password", name);
    tx.commit();
    return true;
}
std::vector<StorageRecords::ReportGroup> SqlOperatorStore::openReports()
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::read);
    // One row per reported target, the one waiting longest first. The last two columns depend on
    // the kind: a creation gives its word and creator with its hidden mark, a player gives the
    // name with name_under_review.
    const auto groups = c->run ("SELECT r.target_kind, r.target_id, count(*), min(r.at), max(r.at), "
                                "CASE WHEN r.target_kind = 'creation' THEN (SELECT s.word || ' by ' || u.name FROM creations c "
                                "JOIN subjects s ON s.id = c.subject_id JOIN users u ON u.id = c.user_id WHERE c.id = r.target_id) "
                                "ELSE (SELECT name FROM users WHERE id = r.target_id) END, "
                                "CASE WHEN r.target_kind = 'creation' THEN (SELECT hidden FROM creations WHERE id = r.target_id) "
                                "ELSE (SELECT name_under_review FROM users WHERE id = r.target_id) END "
                                "FROM reports r WHERE r.reviewed_at = 0 GROUP BY r.target_kind, r.target_id "
                                "ORDER BY min(r.at), r.target_kind, r.target_id");
    // Sorted by count over all targets; the loop below keeps that order, so each group lists its
    // most frequent reason first.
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
        // Kind and id must both match, as the two kinds are numbered in separate tables: creation
        // 7 and player 7 are different targets.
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
        // A reviewed_at of 0 means open, so the time written is at least 1; a clock reading 0
        // would otherwise leave the reports open.
        c.run ("UPDATE reports SET reviewed_at = ? WHERE target_kind = ? AND target_id = ? AND reviewed_at = 0",
               { std::max<std::int64_t> (now, 1), kind, id });
    }
}

bool SqlOperatorStore::reviewCreation (std::int64_t creationId, bool keep, const std::string& moderator)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::write);
    // Keeping clears the mark whether reports (2) or an operator (1) set it. Hiding writes 1, so a
    // creation hidden by reports then counts as hidden by an operator.
    if (c->run ("UPDATE creations SET hidden = ? WHERE id = ? RETURNING id", { keep ? 0 : 1, creationId }).empty())
        return false;
    closeReports (*c, SqlSteps::kindName (Report::Target::creation), creationId, now);
    SqlSteps::logChange (*c, now, moderator, keep ? "review-keep-creation" : "review-hide-creation", std::to_string (creationId));
    tx.commit();
    return true;
}

bool SqlOperatorStore::reviewPlayer (const std::string& name, bool keep, const std::string& moderator)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    Transaction tx (*c, Access::write);
    std::optional<std::int64_t> id;
    if (keep)
    {
        // Keeping clears only the mark on the name; it does not lift a suspension.
        const auto found = c->run ("UPDATE users SET name_under_review = 0 WHERE name = ? RETURNING id", { name });
        if (! found.empty())
            id = found.integer (0, 0);
    }
    else
    {
        id = SqlSteps::suspendOn (*c, name, true);
    }
    // Both branches leave the id empty when no player has that name, and then no report is closed.
    if (! id)
        return false;
    closeReports (*c, SqlSteps::kindName (Report::Target::player), *id, now);
    SqlSteps::logChange (*c, now, moderator, keep ? "review-keep-player" : "review-suspend-player", name);
    tx.commit();
    return true;
}

} // namespace kalmora::server
