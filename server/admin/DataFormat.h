#pragma once

#include "server/admin/DataSummary.h"
#include "server/storage/DataTables.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kalmora::server
{

/** The export file, JSON lines: a header naming the format and the schema version; for each table a line
    naming it and its columns, then one JSON array per row; last, a line with every table's row count and
    SHA-256, so a file cut off anywhere is told from a whole one. */
class DataFormat
{
public:
    static constexpr const char* name = "kalmora-data";
    /** Raised when a reader of the old version could no longer read the files. */
    static constexpr int version = 1;

    static std::string header (int schemaVersion, std::int64_t exportedAt);
    /** Throws with a sentence for the operator unless the line is a header this version reads. */
    static void checkHeader (const std::string& line);

    static std::string tableLine (const DataTables::Table& table);
    static std::string trailer (const std::vector<DataSummary::Table>& tables);
};

} // namespace kalmora::server
