#pragma once

#include "server/storage/SqlConnection.h"
#include "server/admin/DataSummary.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Writes every table of data (see DataTables) from one consistent snapshot as JSON lines (see DataFormat),
    row by row from the database's cursor, so memory stays the same for any number of rows. A live
    server may go on writing meanwhile; the source is only read. */
class DataExport
{
public:
    using Sink = std::function<void (const std::string& line)>;

    struct Result
    {
        std::vector<DataSummary::Table> tables;
        /** Texts that were not UTF-8 (or held a zero byte), written with U+FFFD for the stray bytes. */
        std::int64_t repairedTexts = 0;
    };

    /** Every line, the header first and the figures last, to `sink`. Throws on failure. */
    static Result run (SqlConnection& source, const Sink& sink);

    /** Into a new file readable by its owner only (it holds password hashes), named only once complete. */
    static Result toFile (SqlConnection& source, const std::string& path);

    /** The figures the last line of an export would hold, read the same way, without writing anything. */
    static std::vector<DataSummary::Table> summarise (SqlConnection& source);
};

} // namespace kalmora::server
