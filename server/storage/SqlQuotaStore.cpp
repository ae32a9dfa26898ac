/*
 * Counts events per key and time window in the counters table and refuses them at a limit. A list
 * of quotas is counted as one unit, and giveBack() undoes it when handed the time that take()
 * returned. takeReserved() instead draws a share of the count from the database and spends it from
 * memory, so calls covered by the share need no query.
 */
#include "server/storage/SqlQuotaStore.h"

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

SqlQuotaStore::SqlQuotaStore (SqlShared& shared) : db (shared)
{
}

StorageRecords::Taken SqlQuotaStore::take (const std::vector<Quota>& quotas)
{
    Taken taken;
    taken.at = db.clock.unixSeconds();
    if (quotas.empty())
        return taken;
    // All counted in one round trip; the first at its limit, if any, undoes them all (a single quota's refusal
    // leaves nothing to undo, so it needs no transaction around it).
    std::vector<SqlConnection::Query> counts;
    for (const auto& q : quotas)
    {
        const auto start = windowStart (taken.at, q.windowSeconds);
        counts.push_back ({ SqlSteps::counterRowSql, { q.key, start } });
        counts.push_back ({ SqlSteps::countSql, { q.key, start, q.limit } });
    }
    auto c = db.pool.lease();
    Transaction tx (*c, quotas.size() > 1 ? Access::write : Access::singleWrite);
    const auto answers = c->runAll (counts);
    // Each quota queued two queries, the counter's row and then the count, so the count's answer
    // for quota i is at 2 * i + 1. If it changed no row, that quota is at its limit.
    for (size_t i = 0; i < quotas.size(); ++i)
        if (answers[2 * i + 1].changed() != 1)
        {
            taken.refused = (int) i;
            return taken;   // rolled back: nothing counted
        }
    tx.commit();
    return taken;
}

void SqlQuotaStore::giveBack (const std::vector<Quota>& quotas, std::int64_t at)
{
    if (quotas.empty())
        return;
    // The window comes from the time of the charge, not from now, so a window that has since
    // rolled over is not credited by mistake. Counts stop at 0.
    std::vector<SqlConnection::Query> queries;
    for (const auto& q : quotas)
        queries.push_back ({ "UPDATE counters SET count = count - 1 WHERE key = ? AND window_start = ? AND count > 0",
                             { q.key, windowStart (at, q.windowSeconds) } });
    db.pool.lease()->runAll (queries);
}

bool SqlQuotaStore::takeReserved (const Quota& q)
{
    const auto now = db.clock.unixSeconds();
    const auto start = windowStart (now, q.windowSeconds);
    {
        std::lock_guard<std::mutex> l (reservesLock);
        if (auto held = reserves.find (q.key); held != reserves.end() && held->second.windowStart == start && held->second.left > 0)
        {
            --held->second.left;
            return true;
        }
    }
    const int share = std::max (1, q.limit / 16);
    // With a limit of 100 the share is 6: a count of 90 becomes 96 and grants 6, while 96 is cut
    // to 100 and grants 1. A limit of 0 means none.
    const auto counted = db.pool.lease()->run ("INSERT INTO counters (key, window_start, count) VALUES (?1, ?2, ?3) "
                                            "ON CONFLICT (key, window_start) DO UPDATE SET count = CASE "
                                            "WHEN ?4 > 0 AND counters.count + ?3 > ?4 THEN ?4 ELSE counters.count + ?3 END "
                                            "WHERE ?4 = 0 OR counters.count < ?4 RETURNING count",
                                            { q.key, start, share, q.limit });
    if (counted.empty())
        return false;
    // Cut short at the limit, the share is at least this one event.
    const int granted = q.limit == 0 || counted.integer (0, 0) < q.limit ? share : 1;
    std::lock_guard<std::mutex> l (reservesLock);
    // Only reserves whose window has ended are dropped, so the map can still grow past this size.
    if (reserves.size() >= 4096)
        for (auto i = reserves.begin(); i != reserves.end();)
            i = i->second.windowEnd <= now ? reserves.erase (i) : std::next (i);
    auto& held = reserves[q.key];
    if (held.windowStart != start)
        held = { start, start + std::max (1, q.windowSeconds), 0 };
    // Added rather than set, as another thread may have stored a share while the lock was free.
    // One of the granted events is the present call.
    held.left += granted - 1;
    return true;
}

int SqlQuotaStore::used (const std::string& key, int windowSeconds)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT count FROM counters WHERE key = ? AND window_start = ?",
                              { key, windowStart (db.clock.unixSeconds(), windowSeconds) });
    return rows.empty() ? 0 : (int) rows.integer (0, 0);
}

} // namespace kalmora::server
