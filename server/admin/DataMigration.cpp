/*
 * Copies one database into another by handing the export's lines straight to an import, then
 * rereads the target and sets the figures of both sides next to each other. The import has
 * committed and is gone before the reread begins.
 */
#include "server/admin/DataMigration.h"

#include "server/admin/DataExport.h"
#include "server/admin/DataImport.h"

#include <algorithm>

namespace kalmora::server
{

bool DataMigration::Result::same() const
{
    return std::all_of (tables.begin(), tables.end(), [] (const Comparison& c) { return c.same(); });
}

DataMigration::Result DataMigration::run (SqlConnection& source, SqlConnection& target, const ImportChecks& checks)
{
    Result result;
    {
        DataImport import (target, checks);
        const auto exported = DataExport::run (source, [&import] (const std::string& line) { import.line (line); });
        import.finish();
        result.repairedTexts = exported.repairedTexts;
        result.remadeKeys = import.remadeKeyCount();
        const auto written = import.writtenTables();
        // Both lists follow the order of the table lines, so index i means the same table in each.
        // The target's figures stay zero and empty until the reread below fills them.
        for (size_t i = 0; i < exported.tables.size(); ++i)
            result.tables.push_back ({ exported.tables[i].name, exported.tables[i].rows, 0, exported.tables[i].sha256, {}, written[i].sha256 });
    }
    // Read back from the target as an export would read it: the same rows give the same checksums.
    const auto copied = DataExport::summarise (target);
    for (const auto& t : copied)
    {
        auto match = std::find_if (result.tables.begin(), result.tables.end(), [&] (const Comparison& c) { return c.table == t.name; });
        // Inserting may move the vector's elements, so match is taken anew from insert().
        if (match == result.tables.end())
            match = result.tables.insert (result.tables.end(), { t.name, 0, 0, {}, {}, {} });
        match->targetRows = t.rows;
        match->targetSha256 = t.sha256;
    }
    return result;
}

} // namespace kalmora::server
