#pragma once

#include "server/storage/SqlConnection.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** The tables that hold the game's data, in an order their references allow, each with its columns in the
    order they are written out and the values each may hold: the one list that export, import and their
    checks read. */
class DataTables
{
public:
    //==============================================================================
    enum class Kind { integer, text, optionalText };

    /** The highest number of a row: every page and endpoint reaches it (`/guess/N` takes up to 18 digits) with
        room for as many rows again, and JSON readers (kalmora-admin --json) hold it exactly. */
    static constexpr std::int64_t maxId = (std::int64_t (1) << 53) - 1;
    /** The most a counter in a row may count (solves, creations): far beyond any game, and a day's seconds for
        each still far from overflowing. */
    static constexpr std::int64_t maxCount = std::int64_t (1) << 40;
    /** The last second of the year 9999, as Unix time. */
    static constexpr std::int64_t maxTime = 253402300799;

    struct Column
    {
        const char* name;
        Kind kind;
        /** The values an integer may take. */
        std::int64_t least = 0, most = 0;
    };

    struct Table
    {
        const char* name;
        std::vector<Column> columns;
        /** Rows are read in this order, the same on every backend, so checksums of two copies agree; texts in it are
            compared byte by byte ({binary}, see Schema::inDialect). */
        const char* orderBy;
        /** Its `id` comes from a sequence, which must go on after the highest number imported. */
        bool numbered;

        /** The column of that name, or nullptr. */
        const Column* column (std::string_view wanted) const;
    };

    //==============================================================================
    /** Every table of data. A new table of the game's data is added here; anything else to `notData`. */
    static const std::vector<Table>& all();

    /** Tables that are left behind on purpose: web log-ins, throttling and quota counts, the schema's version. */
    static const std::vector<std::string>& notData();

    /** The table of data of that name, or nullptr. */
    static const Table* find (std::string_view name);

    /** The names of the tables in the connected database. */
    static std::vector<std::string> present (SqlConnection& connection);
};

} // namespace kalmora::server
