#include "server/admin/ImportChecks.h"

#include "server/game/PasswordHasher.h"
#include "server/game/PlayerName.h"
#include "server/game/SubjectList.h"
#include "server/game/TriValidator.h"
#include "server/settings/Settings.h"
#include "server/storage/StorageRecords.h"

#include <cstdint>
#include <limits>

namespace kalmora::server
{

namespace
{
    using Json = nlohmann::json;
    using Columns = std::vector<const DataTables::Column*>;

    /** A value as the operator can read it in a sentence: JSON, ASCII only (invisible characters show), cut short. */
    std::string shown (const Json& value)
    {
        auto text = value.dump (-1, ' ', true, Json::error_handler_t::replace);
        return text.size() > 80 ? text.substr (0, 77) + "..." : text;
    }

    /** The value of the named column in the row, or nullptr when the file does not carry it. */
    const Json* valueOf (const Json& row, const Columns& columns, std::string_view name)
    {
        for (size_t i = 0; i < columns.size(); ++i)
            if (name == columns[i]->name)
                return &row[i];
        return nullptr;
    }

    std::int64_t integerOf (const Json& row, const Columns& columns, std::string_view name)
    {
        const auto* value = valueOf (row, columns, name);
        return value != nullptr ? value->get<std::int64_t>() : 0;
    }

    std::string textOf (const Json& row, const Columns& columns, std::string_view name)
    {
        const auto* value = valueOf (row, columns, name);
        return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
    }

    /** Seconds summed over solves hold at most what that many solves count. */
    std::string secondsProblem (const Json& row, const Columns& columns, const char* table, const char* count, const char* seconds)
    {
        const auto solves = integerOf (row, columns, count), total = integerOf (row, columns, seconds);
        if (total > solves * StorageRecords::Guess::maxCountedSeconds)
            return std::string (table) + "." + seconds + " is " + std::to_string (total) + ", more than its " + std::to_string (solves)
                   + " solves can count (a day each)";
        return {};
    }

    std::string columnProblem (const DataTables::Table& table, const DataTables::Column& column, const Json& value)
    {
        const auto where = std::string (table.name) + "." + column.name;
        if (column.kind == DataTables::Kind::integer)
        {
            if (! value.is_number_integer())
                return "a value of the wrong kind in " + where;
            const bool fits = ! value.is_number_unsigned() || value.get<std::uint64_t>() <= (std::uint64_t) std::numeric_limits<std::int64_t>::max();
            const auto number = fits ? value.get<std::int64_t>() : 0;
            if (! fits || number < column.least || number > column.most)
                return where + " is " + value.dump() + ", outside " + std::to_string (column.least) + " to " + std::to_string (column.most);
            return {};
        }
        if (value.is_null() && column.kind == DataTables::Kind::optionalText)
            return {};
        if (! value.is_string())
            return "a value of the wrong kind in " + where;
        // The Tri data has its own limit, the configured one.
        if (where != "creations.data" && value.get_ref<const std::string&>().size() > ImportChecks::maxOtherTextBytes)
            return where + " is longer than " + std::to_string (ImportChecks::maxOtherTextBytes) + " bytes";
        return {};
    }
}

//==============================================================================
ImportChecks::ImportChecks (std::size_t triBytes, unsigned triangles) : maxTriBytes (triBytes), maxTriangles (triangles)
{
}

std::size_t ImportChecks::maxLineBytes() const
{
    // A creation's row is the longest: its data (a tab is written as two bytes), the numbers around it, and texts
    // of at most maxOtherTextBytes elsewhere, each character of which JSON may write as six.
    return 2 * maxTriBytes + 64 * 1024;
}

std::string ImportChecks::problem (const DataTables::Table& table, const Columns& columns, const Json& row) const
{
    for (size_t i = 0; i < columns.size(); ++i)
        if (auto problem = columnProblem (table, *columns[i], row[i]); ! problem.empty())
            return problem;

    const std::string_view name = table.name;
    if (name == "users")
        return usersProblem (row, columns);
    if (name == "creations")
        return creationsProblem (row, columns);
    if (name == "subjects")
    {
        if (const auto word = textOf (row, columns, "word"); ! SubjectList::isWord (word))
            return "subjects.word " + shown (word) + " is no word of a subject list";
    }
    else if (name == "guesses")
    {
        if (textOf (row, columns, "answer").size() > StorageRecords::Guess::maxAnswerBytes)
            return "guesses.answer is longer than a guess may be";
    }
    else if (name == "sessions")
    {
        if (textOf (row, columns, "device_id").size() > StorageRecords::maxDeviceIdBytes)
            return "sessions.device_id is longer than a device id may be";
    }
    else if (name == "reports")
    {
        if (const auto kind = textOf (row, columns, "target_kind"); kind != "creation" && kind != "player")
            return "reports.target_kind " + shown (kind) + " is neither creation nor player";
    }
    return {};
}

std::string ImportChecks::usersProblem (const Json& row, const Columns& columns) const
{
    // The name as a sign-up would have taken it (runs of spaces were once allowed); its look-alike key is never read
    // from the file, the import makes it.
    const auto name = textOf (row, columns, "name");
    const auto checked = PlayerName::checkStored (name);
    if (checked.problem != PlayerName::Problem::none || checked.name != name || name == StorageRecords::nameUnderReview)
        return "users.name " + shown (name) + " is no name the game accepts";

    const auto hash = textOf (row, columns, "password_hash");
    const bool house = name == StorageRecords::houseName && hash == StorageRecords::houseNoPassword;
    if (! house && ! PasswordHasher::isStorable (hash, Settings::maxArgon2MemoryKiB, Settings::maxArgon2Passes))
        return "users.password_hash of " + shown (name) + " is no password hash the server makes within its settings' costs";

    if (auto problem = secondsProblem (row, columns, "users", "tri_solved", "tri_solve_seconds"); ! problem.empty())
        return problem;
    if (auto problem = secondsProblem (row, columns, "users", "guesses_solved", "guess_solve_seconds"); ! problem.empty())
        return problem;
    return secondsProblem (row, columns, "users", "ranked_solves", "ranked_seconds");
}

std::string ImportChecks::creationsProblem (const Json& row, const Columns& columns) const
{
    // The upload's own check with this server's limits: what GetSomethingToGuess.php hands out is what an upload took.
    if (const auto problem = TriValidator::check (textOf (row, columns, "data"), maxTriBytes, maxTriangles); ! problem.empty())
        return "creations.data: " + problem;
    return secondsProblem (row, columns, "creations", "solve_count", "solve_seconds");
}

} // namespace kalmora::server
