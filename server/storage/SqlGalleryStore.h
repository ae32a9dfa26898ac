/*
 * Declares the SQL-backed reads behind the gallery, the leaderboards and the player pages. Each
 * method leases a connection from the shared pool for its own call and keeps nothing between
 * calls.
 */
#pragma once

#include "server/storage/GalleryStore.h"
#include "server/storage/SqlShared.h"

namespace kalmora::server
{

/** What the public pages read, in SQL. */
class SqlGalleryStore : public GalleryStore
{
public:
    explicit SqlGalleryStore (SqlShared& db);

    std::vector<GalleryEntry> revealed (int minSolves, int limit, int offset) override;
    std::optional<std::pair<GalleryEntry, std::string>> revealedCreation (std::int64_t id, int minSolves) override;
    std::optional<Creation> guessableCreation (std::int64_t creationId) override;
    Leaderboards leaderboards (int limit) override;
    std::optional<Stats> publicStats (const std::string& name) override;
    std::optional<std::pair<Stats, std::vector<GalleryEntry>>> publicPlayer (const std::string& name, int minSolves,
                                                                             int limit) override;

private:
    // Held by reference, not owned: it must outlive this store.
    SqlShared& db;
};

} // namespace kalmora::server
