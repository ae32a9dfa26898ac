#include "server/storage/SqlReportStore.h"

#include "server/storage/SqlFragments.h"
#include "server/storage/SqlSteps.h"

namespace kalmora::server
{

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;
}

SqlReportStore::SqlReportStore (SqlShared& shared) : db (shared)
{
}

namespace
{
    /** The moderation log's operator for what players' reports did by themselves. */
    const char* const byReports = "(reports)";
}

StorageRecords::ReportResult SqlReportStore::report (const Report& r, int reportsToHide)
{
    auto c = db.pool.lease();
    const auto now = db.clock.unixSeconds();
    const bool creation = r.target == Report::Target::creation;
    const bool postgres = c->dialect() == SqlConnection::Dialect::postgres;
    Transaction tx (*c, Access::write);
    // The target's row is locked first, so reports of one target that arrive together are counted one after
    // another and the one that reaches the number takes it out of view. The third column tells the house account
    // (or its creation), which players' reports never take out of view.
    #define CREATION_SQL "SELECT hidden, id, (SELECT count(*) FROM users WHERE users.id = creations.user_id " \
                         "AND users.password_hash = ?2) FROM creations WHERE id = ?1 AND hidden = 0 AND creator_suspended = 0"
    #define PLAYER_SQL "SELECT name_under_review, name, CASE WHEN password_hash = ?2 THEN 1 ELSE 0 END FROM users " \
                       "WHERE id = ?1 AND suspended = 0"
    const auto target = creation ? c->run (postgres ? CREATION_SQL " FOR NO KEY UPDATE" : CREATION_SQL, { r.targetId, houseNoPassword })
                                 : c->run (postgres ? PLAYER_SQL " FOR NO KEY UPDATE" : PLAYER_SQL, { r.targetId, houseNoPassword });
    #undef PLAYER_SQL
    #undef CREATION_SQL
    if (target.empty())
        return ReportResult::unknownTarget;
    // A reporter counts once per target, and so does a network, whatever accounts it uses.
    if (c->run ("INSERT INTO reports (target_kind, target_id, reporter, network, reason, at) "
                "SELECT CAST(?1 AS TEXT), CAST(?2 AS BIGINT), CAST(?3 AS TEXT), CAST(?4 AS TEXT), CAST(?5 AS TEXT), CAST(?6 AS BIGINT) WHERE NOT EXISTS (SELECT 1 FROM reports "
                "WHERE target_kind = ?1 AND target_id = CAST(?2 AS BIGINT) AND network = ?4) "
                "ON CONFLICT DO NOTHING RETURNING id",
                { SqlSteps::kindName (r.target), r.targetId, r.reporter, r.network, r.reason, now })
            .empty())
        return ReportResult::alreadyCounted;
    if (reportsToHide > 0 && target.integer (0, 0) == 0 && target.integer (0, 2) == 0
        && c->run ("SELECT count(*) FROM reports WHERE target_kind = ? AND target_id = ? AND reviewed_at = 0",
                   { SqlSteps::kindName (r.target), r.targetId })
                   .integer (0, 0) >= reportsToHide)
    {
        if (creation)
            c->run ("UPDATE creations SET hidden = 2 WHERE id = ?", { r.targetId });
        else
            c->run ("UPDATE users SET name_under_review = 1 WHERE id = ?", { r.targetId });
        SqlSteps::logChange (*c, now, byReports, creation ? "reports-hide-creation" : "reports-hide-name", target.text (0, 1));
    }
    tx.commit();
    return ReportResult::counted;
}

std::int64_t SqlReportStore::keyOldReporters (const std::function<std::string (const std::string&)>& key)
{
    auto c = db.pool.lease();
    Transaction tx (*c, Access::write);
    const auto old = c->run ("SELECT id, reporter FROM reports WHERE network IS NULL");
    for (size_t i = 0; i < old.size(); ++i)
        c->run ("UPDATE reports SET reporter = ?1, network = ?1 WHERE id = ?2", { key (old.text (i, 1)), old.integer (i, 0) });
    tx.commit();
    return (std::int64_t) old.size();
}

} // namespace kalmora::server
