#pragma once

#include "server/storage/SqlConnection.h"

#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** The tables that hold the game's data, in an order their references allow, each with its columns in the
    order they are written out: the one list that export, import and their checks read. */
class DataTables
{
public:
    //==============================================================================
    enum class Kind { integer, text, optionalText };

    struct Column
    {
        const char* name;
        Kind kind;
    };

    struct Table
    {
        const char* name;
        std::vector<Column> columns;
        /** Rows are read in this order, the same on every backend, so checksums of two copies agree. */
        const char* orderBy;
        /** Its `id` comes from a sequence, which must go on after the highest number imported. */
        bool numbered;

        /** The column of that name, or nullptr. */
        const Column* column (std::string_view wanted) const;
    };

    //==============================================================================
    /** Every table of data. A new table of the game's data is added here; anything else to `notData`. */
    static const std::vector<Table>& all();

    /** Tables that are left behind on purpose: log-ins, throttling and quota counts, the schema's version. */
    static const std::vector<std::string>& notData();

    /** The table of data of that name, or nullptr. */
    static const Table* find (std::string_view name);

    /** The names of the tables in the connected database. */
    static std::vector<std::string> present (SqlConnection& connection);
};

} // namespace kalmora::server
