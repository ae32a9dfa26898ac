#pragma once

#include "server/storage/StorageRecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalmora::server
{

/** What the public pages read: only creations solved by at least `minSolves` players, neither hidden nor by a
    suspended player, and only players who are not suspended. Every operation is safe to call from several
    threads at once. */
class GalleryStore : public StorageRecords
{
public:
    virtual ~GalleryStore() = default;

    /** The newest revealed creations; a creator's are on their page (publicPlayer). */
    virtual std::vector<GalleryEntry> revealed (int minSolves, int limit, int offset) = 0;
    /** One revealed creation with its Tri data, or nothing (unknown, not yet revealed, hidden). */
    virtual std::optional<std::pair<GalleryEntry, std::string>> revealedCreation (std::int64_t id, int minSolves) = 0;
    /** A creation that may be guessed (neither hidden nor by a suspended player), with its data. */
    virtual std::optional<Creation> guessableCreation (std::int64_t creationId) = 0;
    /** The first `limit` of each board, read from the players' ranked counters by an index of each board; the
        fastest need minSolvesForSpeed ranked solves. */
    virtual Leaderboards leaderboards (int limit) = 0;
    /** A player's figures for a public page, or nothing (unknown or suspended). */
    virtual std::optional<Stats> publicStats (const std::string& name) = 0;
    /** A player's figures and their newest `limit` revealed creations, for their public page, or nothing (unknown
        or suspended). */
    virtual std::optional<std::pair<Stats, std::vector<GalleryEntry>>> publicPlayer (const std::string& name, int minSolves,
                                                                                     int limit) = 0;
};

} // namespace kalmora::server
