#include "server/storage/DataTables.h"

#include <algorithm>

namespace kalmora::server
{

namespace
{
    using Kind = DataTables::Kind;
}

//==============================================================================
const std::vector<DataTables::Table>& DataTables::all()
{
    static const std::vector<Table> tables {
        { "users",
          { { "id", Kind::integer }, { "name", Kind::text }, { "skeleton", Kind::optionalText }, { "password_hash", Kind::text },
            { "created_at", Kind::integer }, { "tri_created", Kind::integer }, { "tri_solved", Kind::integer },
            { "tri_solve_seconds", Kind::integer }, { "guesses_solved", Kind::integer }, { "guess_solve_seconds", Kind::integer },
            { "suspended", Kind::integer }, { "name_under_review", Kind::integer } },
          "id", true },
        { "subjects", { { "id", Kind::integer }, { "word", Kind::text } }, "id", true },
        { "creations",
          { { "id", Kind::integer }, { "user_id", Kind::integer }, { "subject_id", Kind::integer }, { "data", Kind::text },
            { "created_at", Kind::integer }, { "hidden", Kind::integer }, { "creator_suspended", Kind::integer },
            { "solve_count", Kind::integer }, { "solve_seconds", Kind::integer } },
          "id", true },
        { "guesses",
          { { "id", Kind::integer }, { "user_id", Kind::integer }, { "creation_id", Kind::integer }, { "answer", Kind::text },
            { "verdict", Kind::integer }, { "timespent", Kind::integer }, { "hints", Kind::integer }, { "tries", Kind::integer },
            { "created_at", Kind::integer } },
          "id", true },
        { "solves", { { "user_id", Kind::integer }, { "creation_id", Kind::integer } }, "user_id, creation_id", false },
        { "moderation_log",
          { { "id", Kind::integer }, { "at", Kind::integer }, { "operator", Kind::text }, { "action", Kind::text },
            { "target", Kind::text } },
          "id", true },
        { "reports",
          { { "id", Kind::integer }, { "target_kind", Kind::text }, { "target_id", Kind::integer }, { "reporter", Kind::text },
            { "reason", Kind::text }, { "at", Kind::integer }, { "reviewed_at", Kind::integer } },
          "id", true },
    };
    return tables;
}

const std::vector<std::string>& DataTables::notData()
{
    // Log-ins, web sessions with the times their pages were served, and throttling state start afresh.
    static const std::vector<std::string> names { "schema_version", "sessions", "counters", "web_sessions",
                                                  "web_guess_pages" };
    return names;
}

const DataTables::Table* DataTables::find (std::string_view name)
{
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
    const auto sql = c.dialect() == SqlConnection::Dialect::sqlite
                         ? "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
                         : "SELECT tablename FROM pg_tables WHERE schemaname = current_schema()";
    std::vector<std::string> names;
    c.eachRow (sql, [&] (const SqlConnection::Row& row) { names.emplace_back (row.values[0]); });
    std::sort (names.begin(), names.end());
    return names;
}

} // namespace kalmora::server
