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
    // another and the one that reaches the number takes it out of view.
    const auto target = creation
        ? c->run (postgres ? "SELECT hidden, id FROM creations WHERE id = ? AND hidden = 0 AND creator_suspended = 0 FOR NO KEY UPDATE"
                           : "SELECT hidden, id FROM creations WHERE id = ? AND hidden = 0 AND creator_suspended = 0",
                  { r.targetId })
        : c->run (postgres ? "SELECT name_under_review, name FROM users WHERE id = ? AND suspended = 0 FOR NO KEY UPDATE"
                           : "SELECT name_under_review, name FROM users WHERE id = ? AND suspended = 0",
                  { r.targetId });
    if (target.empty())
        return ReportResult::unknownTarget;
    if (c->run ("INSERT INTO reports (target_kind, target_id, reporter, reason, at) VALUES (?, ?, ?, ?, ?) "
                "ON CONFLICT DO NOTHING RETURNING id",
                { SqlSteps::kindName (r.target), r.targetId, r.reporter, r.reason, now })
            .empty())
        return ReportResult::alreadyCounted;
    if (reportsToHide > 0 && target.integer (0, 0) == 0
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

} // namespace kalmora::server
