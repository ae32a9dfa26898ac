#pragma once

#include "server/storage/SqlConnection.h"
#include "server/admin/DataSummary.h"
#include "server/storage/DataTables.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Reads an export's lines (see DataFormat) into an empty database of either backend, in one transaction,
    by batches of rows, so memory stays the same for any number of rows. Refused, with nothing changed,
    for a database that holds data, a file of a newer format or schema, and a file cut off or damaged.
    Numbers stay as they were; sequences go on after the highest one. */
class DataImport
{
public:
    explicit DataImport (SqlConnection& target);
    /** Rolls back unless finished. */
    ~DataImport();

    DataImport (const DataImport&) = delete;
    DataImport& operator= (const DataImport&) = delete;

    /** The next line of the file (without its newline). Throws std::runtime_error saying why it cannot go in;
        nothing is kept then. */
    void line (const std::string& text);

    /** After the last line: checks the file was whole, continues the sequences, commits. The tables' figures. */
    std::vector<DataSummary::Table> finish();

    /** Reads the file line by line into the database. */
    static std::vector<DataSummary::Table> fromFile (SqlConnection& target, const std::string& path);

    /** Throws unless the file starts with a header this version imports; reads nothing else. */
    static void checkFile (const std::string& path);

private:
    //==============================================================================
    SqlConnection& connection;
    std::unique_ptr<SqlConnection::Transaction> transaction;
    std::int64_t lineNumber = 0;
    bool ended = false;

    const DataTables::Table* table = nullptr;
    std::vector<const DataTables::Column*> columns;
    std::vector<std::string> done;
    std::string insertPrefix, rowPlaceholders;
    std::vector<nlohmann::json> batch;
    size_t batchBytes = 0;
    DataSummary summary;

    [[noreturn]] void damaged (const std::string& why) const;
    void take (const std::string& text);
    void start (const std::string& header);
    void beginTable (const nlohmann::json& entry);
    void addRow (const std::string& text, nlohmann::json row);
    void end (const nlohmann::json& last);
    void flush();
};

} // namespace kalmora::server
