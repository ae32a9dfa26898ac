/*
 * Builds a fixed description of the game's tables, with columns, value ranges and sort order, and
 * answers lookups in it by name. Small helpers make the columns, so a kind of value has the same
 * range wherever it is used. The list is made once, on the first call of all(), and find() and
 * column() return pointers into it, which stay valid until the program ends. Only present() asks a
 * database, so its result can be compared with all() and notData().
 */
#include "server/storage/DataTables.h"

#include "server/storage/StorageRecords.h"

#include <algorithm>

namespace kalmora::server
{

namespace
{
    using Column = DataTables::Column;
    using Kind = DataTables::Kind;

    // The range starts at 1, so 0 and negative numbers fall outside it; time() and count() do
    // admit 0.
    Column id (const char* name) { return { name, Kind::integer, 1, DataTables::maxId }; }
    Column time (const char* name) { return { name, Kind::integer, 0, DataTables::maxTime }; }
    Column count (const char* name) { return { name, Kind::integer, 0, DataTables::maxCount }; }
    /** Seconds summed over counted solves. */
    Column seconds (const char* name) { return { name, Kind::integer, 0, DataTables::maxCount * StorageRecords::Guess::maxCountedSeconds }; }
    // With the default, 0 and 1 are in range; flag ("hidden", 2) admits 0, 1 and 2.
    Column flag (const char* name, std::int64_t most = 1) { return { name, Kind::integer, 0, most }; }
    /** A number as the client sends it, which TakeAGuess.php reads as 32 bits. */
    Column clientNumber (const char* name)
    {
        return { name, Kind::integer, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max() };
    }
    // The range stays at its default of 0 to 0, which has no meaning for text.
    Column text (const char* name) { return { name, Kind::text }; }
}

//==============================================================================
const std::vector<DataTables::Table>& DataTables::all()
{
    // Tables come after those their columns refer to: creations has user_id and subject_id, so it
    // follows users and subjects, and guesses follows creations. Tables without an id column are
    // sorted by several columns and are not numbered.
    static const std::vector<Table> tables {
        { "users",
          { id ("id"), text ("name"), { "skeleton", Kind::optionalText }, text ("password_hash"), time ("created_at"), count ("tri_created"),
            count ("tri_solved"), seconds ("tri_solve_seconds"), count ("guesses_solved"), seconds ("guess_solve_seconds"), flag ("suspended"),
            flag ("name_under_review"), count ("ranked_solves"), seconds ("ranked_seconds"), count ("tri_ranked_solves") },
          "id", true },
        { "subjects", { id ("id"), text ("word") }, "id", true },
        // hidden: 0 in view, 1 hidden by a moderator, 2 by players' reports.
        { "creations",
          { id ("id"), id ("user_id"), id ("subject_id"), text ("data"), time ("created_at"), flag ("hidden", 2), flag ("creator_suspended"),
            count ("solve_count"), seconds ("solve_seconds") },
          "id", true },
        { "guesses",
          { id ("id"), id ("user_id"), id ("creation_id"), text ("answer"), flag ("verdict"), clientNumber ("timespent"), clientNumber ("hints"),
            clientNumber ("tries"), time ("created_at") },
          "id", true },
        { "solves", { id ("user_id"), id ("creation_id") }, "user_id, creation_id", false },
        { "moderation_log", { id ("id"), time ("at"), text ("operator"), text ("action"), text ("target") }, "id", true },
        // reviewed_at: 0 while open; network: none in files of older versions, whose reporters the server keys at start.
        { "reports",
          { id ("id"), text ("target_kind"), id ("target_id"), text ("reporter"), text ("reason"), time ("at"), time ("reviewed_at"),
            { "network", Kind::optionalText } },
          "id", true },
        // The desktop's log-ins, so players stay logged in across a move (files of older versions lack them).
        { "sessions", { id ("user_id"), text ("address"), text ("device_id"), time ("created_at"), time ("last_used") },
          "user_id, address{binary}, device_id{binary}", false },
    };
    return tables;
}

const std::vector<std::string>& DataTables::notData()
{
    // Web sessions, throttling state and the hand-outs that time the next solves start afresh.
    static const std::vector<std::string> names { "schema_version", "counters", "web_sessions", "handouts" };
    return names;
}

const DataTables::Table* DataTables::find (std::string_view name)
{
    // The comparison is by content and case-sensitive; an unknown name ends in nullptr, which the
    // caller must check for.
    for (const auto& table : all())
        if (name == table.name)
            return &table;
    return nullptr;
}

const DataTables::Column* DataTables::Table::column (std::string_view wanted) const
{
    for (const auto& c : columns)
        if (wanted == c.name)
            return &c;
    return nullptr;
}

std::vector<std::string> DataTables::present (SqlConnection& c)
{
    // In LIKE a bare underscore matches any character, so it is escaped to leave out just the
    // names that begin with "sqlite_", SQLite's own tables. PostgreSQL is asked for the current
    // schema alone, which keeps its system catalogs out.
    const auto sql = c.dialect() == SqlConnection::Dialect::sqlite
                         ? "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                         : "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()";
    std::vector<std::string> names;
    c.eachRow (sql, [&] (const SqlConnection::Row& row) { names.emplace_back (row.values[0]); });
    // Sorting here rather than in SQL gives the same byte order on both backends, whatever the
    // database's collation.
    std::sort (names.begin(), names.end());
    return names;
}

} // namespace kalmora::server
