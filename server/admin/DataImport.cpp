#include "server/admin/DataImport.h"

#include "server/admin/DataFormat.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    using Json = nlohmann::json;

    /** Rows per INSERT, and the text a batch may hold, so a batch stays far below both backends' limits on
        parameters and takes little memory with creations of any size. */
    constexpr size_t rowsPerBatch = 256;
    constexpr size_t bytesPerBatch = 1 << 20;

    const char* const nothingImported = "; nothing was imported";
}

//==============================================================================
DataImport::DataImport (SqlConnection& target) : connection (target)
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
    insertPrefix += ") VALUES ";
    rowPlaceholders += ")";
    summary.begin (table->name);
}

void DataImport::addRow (const std::string& text, Json row)
{
    if (table == nullptr)
        damaged ("a row before its table");
    if (row.size() != columns.size())
        damaged ("a row of " + std::to_string (row.size()) + " values in table " + table->name + " of " + std::to_string (columns.size())
                 + " columns");
    for (size_t i = 0; i < columns.size(); ++i)
    {
        const auto kind = columns[i]->kind;
        const auto& value = row[i];
        const bool fits = kind == DataTables::Kind::integer ? value.is_number_integer()
                                                            : value.is_string() || (kind == DataTables::Kind::optionalText && value.is_null());
        if (! fits)
            damaged (std::string ("a value of the wrong kind in ") + table->name + "." + columns[i]->name);
    }
    summary.add (text);
    batchBytes += text.size();
    batch.push_back (std::move (row));
    if (batch.size() >= rowsPerBatch || batchBytes >= bytesPerBatch)
        flush();
}

void DataImport::flush()
{
    if (batch.empty())
        return;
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
    connection.execute (sql, params);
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

std::vector<DataSummary::Table> DataImport::finish()
{
    if (lineNumber == 0)
        throw std::runtime_error (std::string ("the file is empty") + nothingImported);
    if (! ended)
        throw std::runtime_error ("the file is cut off: it ends after line " + std::to_string (lineNumber)
                                  + " without its last line (the tables' row counts)" + nothingImported);
    if (connection.dialect() == SqlConnection::Dialect::postgres)
        for (const auto& name : done)
            if (const auto& t = *DataTables::find (name); t.numbered)
                connection.script (std::string ("SELECT setval(pg_get_serial_sequence('") + t.name + "', 'id'), m) FROM (SELECT max(id) AS m FROM "
                                   + t.name + ") highest WHERE m IS NOT NULL");
    transaction->commit();
    if (connection.dialect() == SqlConnection::Dialect::postgres)
    {
        try
        {
            // Fresh statistics for the planner now, rather than when autovacuum comes round.
            connection.script ("ANALYZE");
        }
        catch (const std::exception&)
        {
        }
    }
    return summary.tables();
}

//==============================================================================
void DataImport::checkFile (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + path);
    std::string first;
    std::getline (in, first);
    DataFormat::checkHeader (first);
}

std::vector<DataSummary::Table> DataImport::fromFile (SqlConnection& target, const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    if (! in)
        throw std::runtime_error ("cannot read " + path);
    DataImport import (target);
    std::string text;
    while (std::getline (in, text))
    {
        // Every line the export writes ends in a newline; one without was cut off.
        if (in.eof())
            throw std::runtime_error ("the file is cut off in the middle of line " + std::to_string (import.lineNumber + 1) + nothingImported);
        import.line (text);
    }
    if (in.bad())
        throw std::runtime_error ("cannot read " + path);
    return import.finish();
}

} // namespace kalmora::server
