/*
 * Declares the SQL side of the operator's lists and changes. Each method leases its own connection
 * from the shared pool, and the object keeps no state between calls.
 */
#pragma once

#include "server/storage/OperatorStore.h"
#include "server/storage/SqlShared.h"

namespace kalmora::server
{

/** What the operator tool reads and changes, in SQL. */
class SqlOperatorStore : public OperatorStore
{
public:
    explicit SqlOperatorStore (SqlShared& db);

    std::vector<PlayerRow> players (const std::string& search, int limit) override;
    // An empty player lists everyone's creations; either way the newest come first, up to the
    // limit.
    std::vector<CreationRow> creations (const std::string& player, int limit) override;
    Totals totals() override;
    bool setHidden (std::int64_t creationId, bool hidden, const std::string& moderator) override;
    bool setSuspended (const std::string& name, bool suspended, const std::string& moderator) override;
    AddedCreation addCreationBy (const std::string& name, const std::string& houseSkeleton, const NewCreation& creation,
                                 const std::string& moderator) override;
    // Returns false for the house account as well as for an unknown name.
    bool resetPassword (const std::string& name, const std::string& passwordHash, const std::string& moderator) override;
    std::vector<ReportGroup> openReports() override;
    bool reviewCreation (std::int64_t creationId, bool keep, const std::string& moderator) override;
    bool reviewPlayer (const std::string& name, bool keep, const std::string& moderator) override;

private:
    // Held by reference, so it must outlive this store.
    SqlShared& db;
};

} // namespace kalmora::server
