#include "server/storage/SqlGalleryStore.h"

#include "server/storage/SqlFragments.h"
#include "server/storage/SqlSteps.h"

#include <algorithm>
#include <string>

namespace kalmora::server
{

namespace
{
    using Access = SqlConnection::Access;
    using Transaction = SqlConnection::Transaction;
}

SqlGalleryStore::SqlGalleryStore (SqlShared& shared) : db (shared)
{
}

namespace
{
    // As with the random pick, creations alone in FROM, so the newest are walked by their key.
    #define GALLERY_COLUMNS "c.id, (SELECT " PUBLIC_NAME_SQL ("users") " FROM users WHERE users.id = c.user_id), " \
                            "(SELECT word FROM subjects WHERE subjects.id = c.subject_id), c.solve_count, c.solve_seconds, c.created_at"
    // A creation revealed at ?1 solves; where that is at least the indexed number, the query says so in the
    // index's own words, so both planners walk the revealed creations alone.
    #define REVEALED_FROM "FROM creations c WHERE c.solve_count >= ?1 AND " IN_GAME_SQL ("c")
    #define INDEXED_REVEALED_FROM REVEALED_FROM " AND c.solve_count >= " REVEALED_INDEX_SOLVES
    StorageRecords::GalleryEntry galleryEntry (const SqlConnection::Rows& rows, size_t i)
    {
        return { rows.integer (i, 0), rows.text (i, 1), rows.text (i, 2), rows.integer (i, 3), rows.integer (i, 4), rows.integer (i, 5) };
    }

    std::vector<StorageRecords::Leader> leaders (const SqlConnection::Rows& rows)
    {
        std::vector<StorageRecords::Leader> result;
        for (size_t i = 0; i < rows.size(); ++i)
            result.push_back ({ rows.text (i, 0), rows.integer (i, 1), rows.integer (i, 2) });
        return result;
    }
}

std::optional<StorageRecords::Creation> SqlGalleryStore::guessableCreation (std::int64_t creationId)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT c.id, c.user_id, " PUBLIC_NAME_SQL ("users") ", c.subject_id, c.data FROM creations c "
                              "JOIN users ON users.id = c.user_id WHERE c.id = ? AND c.hidden = 0 AND c.creator_suspended = 0",
                              { creationId });
    if (rows.empty())
        return std::nullopt;
    return Creation { rows.integer (0, 0), rows.integer (0, 1), rows.text (0, 2), rows.integer (0, 3), rows.text (0, 4) };
}

namespace
{
    /** The newest revealed creations at ?1 solves, ?2 of them from the ?3rd on, of the creator named ?4 if asked. */
    const char* revealedSql (int minSolves, bool byCreator)
    {
        #define NEWEST " ORDER BY c.id DESC LIMIT ?2 OFFSET ?3"
        #define BY_CREATOR " AND c.user_id = (SELECT id FROM users WHERE name = ?4)"
        const bool indexed = minSolves >= std::stoi (REVEALED_INDEX_SOLVES);
        if (! byCreator)
            return indexed ? "SELECT " GALLERY_COLUMNS " " INDEXED_REVEALED_FROM NEWEST : "SELECT " GALLERY_COLUMNS " " REVEALED_FROM NEWEST;
        return indexed ? "SELECT " GALLERY_COLUMNS " " INDEXED_REVEALED_FROM BY_CREATOR NEWEST
                       : "SELECT " GALLERY_COLUMNS " " REVEALED_FROM BY_CREATOR NEWEST;
        #undef BY_CREATOR
        #undef NEWEST
    }

    std::vector<StorageRecords::GalleryEntry> galleryEntries (const SqlConnection::Rows& rows)
    {
        std::vector<StorageRecords::GalleryEntry> result;
        for (size_t i = 0; i < rows.size(); ++i)
            result.push_back (galleryEntry (rows, i));
        return result;
    }
}

std::vector<StorageRecords::GalleryEntry> SqlGalleryStore::revealed (int minSolves, int limit, int offset)
{
    return galleryEntries (db.pool.lease()->run (revealedSql (minSolves, false), { minSolves, limit, offset }));
}

std::optional<std::pair<StorageRecords::GalleryEntry, std::string>> SqlGalleryStore::revealedCreation (std::int64_t id, int minSolves)
{
    auto c = db.pool.lease();
    const auto rows = c->run ("SELECT " GALLERY_COLUMNS ", c.data " REVEALED_FROM " AND c.id = ?2", { minSolves, id });
    if (rows.empty())
        return std::nullopt;
    return std::make_pair (galleryEntry (rows, 0), rows.text (0, 6));
}

StorageRecords::Leaderboards SqlGalleryStore::leaderboards (int limit)
{
    // Each board walks its own partial index from the top and stops after `limit` players: the house account and the
    // guest are never counted, so never listed. The fastest go by mean time, seconds over solves; the index holds the
    // expression and the players with enough solves. The three in one round trip.
    static_assert (minSolvesForSpeed == 3, "users_fastest_board (Schema) holds the players of 3 ranked solves or more");
    const auto boards = db.pool.lease()->runAll ({
        { "SELECT " PUBLIC_NAME_SQL ("users") ", tri_ranked_solves, 0 FROM users WHERE tri_ranked_solves > 0 "
          "AND suspended = 0 ORDER BY tri_ranked_solves DESC, id LIMIT ?", { limit } },
        { "SELECT " PUBLIC_NAME_SQL ("users") ", ranked_solves, ranked_seconds FROM users WHERE ranked_solves > 0 "
          "AND suspended = 0 ORDER BY ranked_solves DESC, id LIMIT ?", { limit } },
        { "SELECT " PUBLIC_NAME_SQL ("users") ", ranked_solves, ranked_seconds FROM users WHERE ranked_solves >= 3 "
          "AND suspended = 0 ORDER BY (ranked_seconds * 1.0 / ranked_solves), id LIMIT ?", { limit } } });
    return { leaders (boards[0]), leaders (boards[1]), leaders (boards[2]) };
}

std::optional<StorageRecords::Stats> SqlGalleryStore::publicStats (const std::string& name)
{
    auto c = db.pool.lease();
    return SqlSteps::statsOf (*c, name, true);
}

std::optional<std::pair<StorageRecords::Stats, std::vector<StorageRecords::GalleryEntry>>>
    SqlGalleryStore::publicPlayer (const std::string& name, int minSolves, int limit)
{
    // Both in one round trip: the creations' query finds none for a name that is not a player's.
    const auto both = db.pool.lease()->runAll ({ { SqlSteps::statsSql (true), { name } },
                                                 { revealedSql (minSolves, true), { minSolves, limit, 0, name } } });
    const auto stats = SqlSteps::statsFrom (both[0]);
    if (! stats)
        return std::nullopt;
    return std::make_pair (*stats, galleryEntries (both[1]));
}

} // namespace kalmora::server
