#pragma once

#include "server/storage/SqlConnection.h"
#include "server/storage/StorageRecords.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace kalmora::server
{

/** Steps of statements that several stores take, each in the caller's connection and transaction. */
class SqlSteps
{
public:
    static std::optional<std::int64_t> loggedInOn (SqlConnection& c, const std::string& name, const std::string& address,
                                                   std::int64_t liveSince);
    static void touchSession (SqlConnection& c, std::int64_t userId, const std::string& address, std::int64_t now);
    static void endLogIns (SqlConnection& c, std::int64_t userId);
    /** Starts or renews the log-in of device ?3 from address ?2 for player ?1 at ?4. */
    static constexpr const char* startSessionSql =
        "INSERT INTO sessions (user_id, address, device_id, created_at, last_used) VALUES (?1, ?2, ?3, ?4, ?4) "
        "ON CONFLICT (user_id, address, device_id) DO UPDATE SET created_at = excluded.created_at, "
        "last_used = excluded.last_used";

    static void startSessionOn (SqlConnection& c, std::int64_t userId, const std::string& address, const std::string& deviceId,
                                std::int64_t now);
    static std::optional<StorageRecords::Stats> statsOf (SqlConnection& c, const std::string& name, bool unlessSuspended);
    static const char* statsSql (bool unlessSuspended);
    static std::optional<StorageRecords::Stats> statsFrom (const SqlConnection::Rows& rows);
    static std::optional<std::pair<std::int64_t, bool>> houseAccount (SqlConnection& c, const std::string& skeleton,
                                                                      std::int64_t now);
    static std::int64_t insertCreation (SqlConnection& c, std::int64_t userId, bool creatorSuspended,
                                        const StorageRecords::NewCreation& creation, std::int64_t now);
    /** count()'s two statements: the quota's row (?1 its key, ?2 its window's start) made if missing, then counted
        unless at its limit (?3, 0 for none), when it changes no row. */
    static constexpr const char* counterRowSql =
        "INSERT INTO counters (key, window_start, count) VALUES (?1, ?2, 0) ON CONFLICT DO NOTHING";
    static constexpr const char* countSql =
        "UPDATE counters SET count = count + 1 WHERE key = ?1 AND window_start = ?2 AND (?3 = 0 OR count < ?3)";
    static bool count (SqlConnection& c, const StorageRecords::Quota& q, std::int64_t at);
    static std::string charge (SqlConnection& c, const StorageRecords::Charge& charge, std::int64_t at);
    static StorageRecords::Written refused (std::string key);
    static void logChange (SqlConnection& c, std::int64_t at, const std::string& moderator, const char* action,
                           const std::string& target);
    static std::optional<std::int64_t> suspendOn (SqlConnection& c, const std::string& name, bool suspended);
    static const char* kindName (StorageRecords::Report::Target target);
    /** A player's creations (every one when `player` is empty), the newest first, as the operator and the player's
        own page list them. */
    static std::vector<StorageRecords::CreationRow> creationRows (SqlConnection& c, const std::string& player, int limit);
};

} // namespace kalmora::server
