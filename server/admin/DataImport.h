#pragma once

#include "server/storage/SqlConnection.h"
#include "server/admin/DataSummary.h"
#include "server/admin/ImportChecks.h"
#include "server/storage/DataTables.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Reads an export's lines (see DataFormat) into an empty database of either backend, in one transaction,
    by batches of rows and lines of a bounded length, so memory stays the same for any file. Every row passes
    the server's own checks (ImportChecks); players' look-alike keys are made anew. Refused, with nothing
    changed and the first bad line named, for a database that holds data, a file of a newer format or schema,
    a file cut off or damaged, and a row the server would not have written. Numbers stay as they were;
    sequences go on after the highest one. */
class DataImport
{
public:
    DataImport (SqlConnection& target, const ImportChecks& checks);
    /** Rolls back unless finished. */
    ~DataImport();

    DataImport (const DataImport&) = delete;
    DataImport& operator= (const DataImport&) = delete;

    /** The next line of the file (without its newline). Throws std::runtime_error saying why it cannot go in;
        nothing is kept then. */
    void line (const std::string& text);

    /** After the last line: checks the file was whole, continues the sequences, commits. The tables' figures, as read. */
    std::vector<DataSummary::Table> finish();

    /** The tables' figures as the rows went in: as read but for the look-alike keys made anew. */
    std::vector<DataSummary::Table> writtenTables() const { return written.tables(); }
    /** How many players' look-alike keys differ from those read. */
    std::int64_t remadeKeyCount() const { return remadeKeys; }

    /** Reads the file line by line into the database. */
    static std::vector<DataSummary::Table> fromFile (SqlConnection& target, const std::string& path, const ImportChecks& checks);

    /** Throws unless the file starts with a header this version imports; reads nothing else. */
    static void checkFile (const std::string& path, const ImportChecks& checks);

private:
    //==============================================================================
    SqlConnection& connection;
    const ImportChecks& checks;
    std::unique_ptr<SqlConnection::Transaction> transaction;
    std::int64_t lineNumber = 0;
    bool ended = false;

    const DataTables::Table* table = nullptr;
    std::vector<const DataTables::Column*> columns;
    /** In the users table: where each row's name is, and where the look-alike key made of it goes. */
    bool makesKeys = false;
    size_t nameAt = 0, skeletonAt = 0;
    std::vector<std::string> done;
    std::string insertPrefix, rowPlaceholders;
    std::vector<nlohmann::json> batch;
    size_t batchBytes = 0;
    std::int64_t batchFirstLine = 0;
    DataSummary summary, written;
    std::int64_t remadeKeys = 0;

    [[noreturn]] void damaged (const std::string& why) const;
    void take (const std::string& text);
    void start (const std::string& header);
    void beginTable (const nlohmann::json& entry);
    void addRow (const std::string& text, nlohmann::json row);
    void end (const nlohmann::json& last);
    void flush();
    /** Gives each user of the batch the look-alike key of the name; as the server does, an account whose key an
        earlier one holds keeps none. */
    void giveSkeletons();
};

} // namespace kalmora::server
