#pragma once

#include "server/storage/StorageRecords.h"

#include <string>
#include <vector>

namespace kalmora::server
{

/** What the operator tool reads and changes. Every change is recorded with the operator's name in one
    transaction with it. Every operation is safe to call from several threads at once. */
class OperatorStore : public StorageRecords
{
public:
    virtual ~OperatorStore() = default;

    /** Players whose name holds `search` (all if empty), by number. */
    virtual std::vector<PlayerRow> players (const std::string& search, int limit) = 0;
    /** The newest creations, of one player if `player` is not empty. */
    virtual std::vector<CreationRow> creations (const std::string& player, int limit) = 0;
    virtual Totals totals() = 0;
    /** False if there is no such creation. */
    virtual bool setHidden (std::int64_t creationId, bool hidden, const std::string& moderator) = 0;
    /** Suspending ends the player's log-ins; false if there is no such player. */
    virtual bool setSuspended (const std::string& name, bool suspended, const std::string& moderator) = 0;
    /** Adds a creation by the player of that name, who must not be suspended; by the house account (made with
        that skeleton if missing) when `name` is its name. */
    virtual AddedCreation addCreationBy (const std::string& name, const std::string& houseSkeleton, const NewCreation& creation,
                                         const std::string& moderator) = 0;
    /** Sets the password hash and ends the player's log-ins; false if there is no such player (the house account has
        no password). */
    virtual bool resetPassword (const std::string& name, const std::string& passwordHash, const std::string& moderator) = 0;

    /** The open reports grouped by target, the oldest first. */
    virtual std::vector<ReportGroup> openReports() = 0;
    /** Closes the creation's open reports: kept, it is shown again; else hidden as by setHidden. False if there is
        no such creation. */
    virtual bool reviewCreation (std::int64_t creationId, bool keep, const std::string& moderator) = 0;
    /** Closes the player's open reports: kept, the name is shown again; else the player is suspended as by
        setSuspended. False if there is no such player. */
    virtual bool reviewPlayer (const std::string& name, bool keep, const std::string& moderator) = 0;
};

} // namespace kalmora::server
