/*
 * Feeds an export into the target database line by line. line() counts and bounds a line, and
 * take() passes it on by kind: the header to start(), a table line to beginTable(), a row to
 * addRow(), the last line to end(). Rows gather in a batch that flush() writes as one INSERT;
 * beginTable() and end() first flush what is waiting. Two summaries run along, one of the text as
 * read, to match the last line, and one of the rows as written. finish() must follow the last
 * line, for it alone commits.
 */
#include "server/admin/DataImport.h"

#include "server/admin/DataFormat.h"
#include "server/admin/LineReader.h"
#include "server/game/PlayerName.h"

#include <algorithm>
#include <set>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    using Json = nlohmann::json;

    /** Rows per INSERT, and the text a batch may hold, so a batch stays far below both backends' limits on
        parameters and takes little memory with creations of any size. */
    constexpr size_t rowsPerBatch = 256;
    // 1048576 bytes of row text. The limit is tested after a row is added, so a batch can pass it
    // by less than that row's length.
    constexpr size_t bytesPerBatch = 1 << 20;

    const char* const nothingImported = "; nothing was imported";

    std::string tooLong (const ImportChecks& checks)
    {
        return "a line longer than " + std::to_string (checks.maxLineBytes()) + " bytes, more than any row of this server's data "
               "(its maxTriBytes and a margin) takes";
    }
}

//==============================================================================
DataImport::DataImport (SqlConnection& target, const ImportChecks& c) : connection (target), checks (c)
{
}

DataImport::~DataImport() = default;

void DataImport::damaged (const std::string& why) const
{
    throw std::runtime_error ("the file is damaged at line " + std::to_string (lineNumber) + ": " + why + nothingImported);
}

void DataImport::line (const std::string& text)
{
    ++lineNumber;
    if (text.size() > checks.maxLineBytes())
        damaged (tooLong (checks));
    try
    {
        take (text);
    }
    catch (const Json::exception& e)
    {
        damaged (e.what());
    }
}

void DataImport::take (const std::string& text)
{
    if (lineNumber == 1)
        return start (text);
    if (ended)
        damaged ("something follows its last line");
    // The first character is enough to tell a row, since the other lines are objects. Below, text
    // that fails to parse is no object either and falls through to the last message.
    if (! text.empty() && text.front() == '[')
    {
        auto row = Json::parse (text, nullptr, false);
        if (row.is_discarded())
            damaged ("a row that is not JSON");
        return addRow (text, std::move (row));
    }
    const auto object = Json::parse (text, nullptr, false);
    if (object.is_object() && object.contains ("table"))
        return beginTable (object);
    if (object.is_object() && object.contains ("end"))
        return end (object);
    damaged ("a line that is neither a table, a row nor the last line");
}

void DataImport::start (const std::string& header)
{
    // The header is judged before the transaction opens, so a wrong file leaves the database
    // untouched. The transaction then stays open until finish() commits or this object is
    // destroyed.
    DataFormat::checkHeader (header);
    transaction = std::make_unique<SqlConnection::Transaction> (connection, SqlConnection::Access::write);
    // Checked inside the transaction, so nothing can slip in between.
    const auto present = DataTables::present (connection);
    for (const auto& t : DataTables::all())
    {
        if (! std::binary_search (present.begin(), present.end(), std::string (t.name)))
            continue;
        bool holdsRows = false;
        connection.eachRow (std::string ("SELECT 1 FROM ") + t.name + " LIMIT 1", [&] (const SqlConnection::Row&) { holdsRows = true; });
        if (holdsRows)
            throw std::runtime_error (std::string ("the database is not empty (table ") + t.name
                                      + " holds rows): import only into a new, empty database, on which no server has started"
                                      + nothingImported);
    }
}

// The waiting rows belong to the previous table, so they are flushed before the statement, columns
// and key settings are replaced. Columns keep the file's order: value i of a row belongs to
// columns[i]. A users line with id and name gives "INSERT INTO users (id, name, skeleton) VALUES "
// and "(?, ?, ?)".
void DataImport::beginTable (const Json& entry)
{
    flush();
    const auto& name = entry["table"];
    const auto* next = name.is_string() ? DataTables::find (name.get_ref<const std::string&>()) : nullptr;
    if (next == nullptr)
        throw std::runtime_error ("the file holds a table this kalmora-admin does not know (" + (name.is_string() ? name.get<std::string>() : name.dump())
                                  + "); import it with the kalmora-admin of the server that wrote it" + nothingImported);
    if (std::find (done.begin(), done.end(), next->name) != done.end())
        damaged (std::string ("table ") + next->name + " comes twice");
    if (! entry.contains ("columns") || ! entry["columns"].is_array() || entry["columns"].empty())
        damaged ("a table without its columns");

    table = next;
    done.push_back (table->name);
    columns.clear();
    insertPrefix = std::string ("INSERT INTO ") + table->name + " (";
    rowPlaceholders = "(";
    for (const auto& c : entry["columns"])
    {
        const auto* column = c.is_string() ? table->column (c.get_ref<const std::string&>()) : nullptr;
        if (column == nullptr)
            throw std::runtime_error (std::string ("the file holds a column this kalmora-admin does not know (") + table->name + "." + c.dump()
                                      + "); import it with the kalmora-admin of the server that wrote it" + nothingImported);
        if (std::find (columns.begin(), columns.end(), column) != columns.end())
            damaged (std::string ("column ") + column->name + " comes twice");
        // The names in the statement are our own, never the file's.
        insertPrefix += std::string (columns.empty() ? "" : ", ") + column->name;
        rowPlaceholders += columns.empty() ? "?" : ", ?";
        columns.push_back (column);
    }
    makesKeys = std::string_view (table->name) == "users";
    if (makesKeys)
    {
        // The look-alike key is the game's to make, never the file's: a column of its own when the file has none.
        const auto at = [&] (std::string_view wanted) {
            return (size_t) (std::find_if (columns.begin(), columns.end(), [&] (const auto* c) { return wanted == c->name; }) - columns.begin());
        };
        nameAt = at ("name");
        skeletonAt = at ("skeleton");
        if (nameAt == columns.size())
            damaged ("table users without its names");
        // With columns id and name, nameAt is 1 and skeletonAt is 2, one past the end, where
        // giveSkeletons() appends the key.
        if (skeletonAt == columns.size())
        {
            insertPrefix += ", skeleton";
            rowPlaceholders += ", ?";
        }
    }
    insertPrefix += ") VALUES ";
    rowPlaceholders += ")";
    summary.begin (table->name);
    written.begin (table->name);
}

// The number of values is settled first, so values and columns pair up when checks.problem() sees
// them. The summary takes the text as it stood in the file, not a fresh dump, because the last
// line's SHA-256 covers the lines themselves.
void DataImport::addRow (const std::string& text, Json row)
{
    if (table == nullptr)
        damaged ("a row before its table");
    if (row.size() != columns.size())
        damaged ("a row of " + std::to_string (row.size()) + " values in table " + table->name + " of " + std::to_string (columns.size())
                 + " columns");
    if (const auto problem = checks.problem (*table, columns, row); ! problem.empty())
        damaged (problem);
    summary.add (text);
    // A player's row is written once its look-alike key is made (giveSkeletons).
    if (! makesKeys)
        written.add (text);
    batchBytes += text.size();
    if (batch.empty())
        batchFirstLine = lineNumber;
    batch.push_back (std::move (row));
    // Whichever limit is reached first closes the batch: 256 short rows, or 2 rows of 600000
    // bytes, as 1200000 is past 1048576.
    if (batch.size() >= rowsPerBatch || batchBytes >= bytesPerBatch)
        flush();
}

// Rows are taken in file order, so of two names with the same key the earlier keeps it and the
// later gets null. inBatch catches a clash with rows not inserted yet; the query catches one with
// earlier batches, which the same open transaction already sees.
void DataImport::giveSkeletons()
{
    std::set<std::string> inBatch;
    for (auto& row : batch)
    {
        auto skeleton = PlayerName::skeleton (row[nameAt].get_ref<const std::string&>());
        const bool taken = ! inBatch.insert (skeleton).second
                           || ! connection.run ("SELECT 1 FROM users WHERE skeleton = ?", { skeleton }).empty();
        nlohmann::json key = taken ? nlohmann::json() : nlohmann::json (std::move (skeleton));
        // The row still has as many values as columns, so this holds just when the file had a
        // skeleton column. Without one there is no key to compare with, and remadeKeys stays as it
        // is.
        if (skeletonAt < row.size())
        {
            remadeKeys += row[skeletonAt] != key ? 1 : 0;
            row[skeletonAt] = std::move (key);
        }
        else
        {
            row.push_back (std::move (key));
        }
        written.add (row.dump());
    }
}

// An empty batch returns at once, so callers need not ask whether rows wait. Keys are made before
// the parameters are gathered; otherwise a users row read without a skeleton would be one value
// short of its placeholders.
void DataImport::flush()
{
    if (batch.empty())
        return;
    if (makesKeys)
        giveSkeletons();
    std::string sql = insertPrefix;
    std::vector<SqlConnection::Param> params;
    params.reserve (batch.size() * columns.size());
    for (size_t r = 0; r < batch.size(); ++r)
    {
        sql += r == 0 ? rowPlaceholders : ", " + rowPlaceholders;
        for (const auto& value : batch[r])
        {
            if (value.is_null())
                params.emplace_back (nullptr);
            else if (value.is_string())
                params.emplace_back (std::string_view (value.get_ref<const std::string&>()));
            else
                params.emplace_back (value.get<std::int64_t>());
        }
    }
    try
    {
        connection.execute (sql, params);
    }
    catch (const std::exception& e)
    {
        // What only the database can tell (a name twice, a row that refers to none), for a batch at once.
        throw std::runtime_error ("the file is damaged in the rows of lines " + std::to_string (batchFirstLine) + " to "
                                  + std::to_string (batchFirstLine + (std::int64_t) batch.size() - 1) + ": " + e.what() + nothingImported);
    }
    batch.clear();
    batchBytes = 0;
}

void DataImport::end (const Json& last)
{
    flush();
    ended = true;
    const auto& list = last["end"];
    const auto read = summary.tables();
    if (! list.is_array() || list.size() != read.size())
        damaged ("its last line lists other tables than the file holds");
    // Tables are compared by position, so the last line must list them in the file's order. A
    // missing row count reads as -1, which no real count equals.
    for (size_t i = 0; i < read.size(); ++i)
    {
        const auto& entry = list[i];
        if (! entry.is_object() || entry.value ("table", "") != read[i].name)
            damaged ("its last line lists other tables than the file holds");
        if (entry.value ("rows", (std::int64_t) -1) != read[i].rows)
            damaged ("table " + read[i].name + " holds " + std::to_string (read[i].rows) + " rows, its last line says "
                     + entry.value ("rows", Json()).dump());
        if (entry.value ("sha256", "") != read[i].sha256)
            damaged ("the rows of table " + read[i].name + " are not those that were written (their SHA-256 differs)");
    }
}

// Empty and cut-off input is refused before the commit. Once ended is set, start() has run as
// well, so the transaction exists.
std::vector<DataSummary::Table> DataImport::finish()
{
    if (lineNumber == 0)
        throw std::runtime_error (std::string ("the file is empty") + nothingImported);
    if (! ended)
        throw std::runtime_error ("the file is cut off: it ends after line " + std::to_string (lineNumber)
                                  + " without its last line (the tables' row counts)" + nothingImported);
    // Inserting rows with their own ids leaves a PostgreSQL sequence where it was, and a later
    // insert could be given an id already in use. With 41 as the highest id, setval makes the next
    // one 42. An empty table has a null maximum, so the query yields no row and the sequence is
    // left alone.
    if (connection.dialect() == SqlConnection::Dialect::postgres)
        for (const auto& name : done)
            if (const auto& t = *DataTables::find (name); t.numbered)
                connection.script (std::string ("SELECT setval(pg_get_serial_sequence('") + t.name + "', 'id'), m) FROM (SELECT max(id) AS m FROM "
                                   + t.name + ") highest WHERE m IS NOT NULL");
    transaction->commit();
    if (connection.dialect() == SqlConnection::Dialect::postgres && ! done.empty())
    {
        // Fresh statistics for the planner now, rather than when autovacuum comes round; of the game's tables only,
        // which the database's owner may analyze (a plain ANALYZE warns of every system table it may not).
        std::string tables;
        for (const auto& name : done)
            tables += (tables.empty() ? "" : ", ") + name;
        // The data is committed by now, so a failed ANALYZE must not make the import look failed.
        try
        {
            connection.script ("ANALYZE " + tables);
        }
        catch (const std::exception&)
        {
        }
    }
    return summary.tables();
}

//==============================================================================
void DataImport::checkFile (const std::string& path, const ImportChecks& checks)
{
    LineReader reader (path, checks.maxLineBytes());
    std::string first;
    if (reader.next (first) == LineReader::Next::tooLong)
        throw std::runtime_error ("this is not a Kalmora export: its first line is not the header");
    DataFormat::checkHeader (first);
}

std::vector<DataSummary::Table> DataImport::fromFile (SqlConnection& target, const std::string& path, const ImportChecks& checks)
{
    LineReader reader (path, checks.maxLineBytes());
    // An exception in the loop destroys this object before finish() has committed, which rolls the
    // transaction back.
    DataImport import (target, checks);
    std::string text;
    for (;;)
    {
        switch (reader.next (text))
        {
            case LineReader::Next::line:
                import.line (text);
                continue;
            case LineReader::Next::tooLong:
                // Told before the line is read whole.
                import.lineNumber = reader.lineNumber();
                import.damaged (tooLong (checks));
            case LineReader::Next::cutOff:
                // Every line the export writes ends in a newline; one without was cut off.
                throw std::runtime_error ("the file is cut off in the middle of line " + std::to_string (reader.lineNumber()) + nothingImported);
            case LineReader::Next::end:
                return import.finish();
        }
    }
}

} // namespace kalmora::server
