/*
 * Declares the store that records reports on creations and players, marks a target once enough are
 * open, and rekeys reports without a network.
 */
#pragma once

#include "server/storage/ReportStore.h"
#include "server/storage/SqlShared.h"

namespace kalmora::server
{

/** Players' reports, in SQL. */
class SqlReportStore : public ReportStore
{
public:
    explicit SqlReportStore (SqlShared& db);

    ReportResult report (const Report& report, int reportsToHide) override;
    std::int64_t keyOldReporters (const std::function<std::string (const std::string&)>& key) override;

private:
    SqlShared& db;
};

} // namespace kalmora::server
