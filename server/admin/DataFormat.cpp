/*
 * Builds the lines that frame the table data as compact JSON and judges whether a file's first
 * line can be read here. The row lines between them are arrays and are made elsewhere.
 * ordered_json keeps the keys in the order they are listed, so a line starts with the key that
 * tells its kind. The format name and version written are the same constants that the check
 * compares with.
 */
#include "server/admin/DataFormat.h"

#include "ProgramVersion.h"
#include "server/storage/Schema.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kalmora::server
{

using Json = nlohmann::ordered_json;

//==============================================================================
std::string DataFormat::header (int schemaVersion, std::int64_t exportedAt)
{
    return Json { { "format", name }, { "formatVersion", version }, { "schemaVersion", schemaVersion },
                  { "program", std::string ("kalmora-admin ") + kalmora::programVersion }, { "exportedAt", exportedAt } }
        .dump();
}

void DataFormat::checkHeader (const std::string& line)
{
    // Parsing without exceptions turns broken text into a discarded value, which is_object()
    // refuses. The contains() tests come first because indexing a const object by a missing key is
    // undefined.
    const auto header = Json::parse (line, nullptr, false);
    if (! header.is_object() || ! header.contains ("format") || header["format"] != name || ! header.contains ("formatVersion")
        || ! header["formatVersion"].is_number_integer() || ! header.contains ("schemaVersion")
        || ! header["schemaVersion"].is_number_integer())
        throw std::runtime_error ("this is not a Kalmora export: its first line is not the header");
    const auto fileVersion = header["formatVersion"].get<std::int64_t>();
    // Equal and older versions pass: with version at 1, a file of version 2 is refused.
    if (fileVersion > version)
        throw std::runtime_error ("the file is of format version " + std::to_string (fileVersion) + ", newer than this kalmora-admin reads ("
                                  + std::to_string (version) + "); import it with the kalmora-admin that wrote it or a newer one");
    const auto schema = header["schemaVersion"].get<std::int64_t>();
    if (schema > Schema::currentVersion())
        throw std::runtime_error ("the file comes from a newer server (schema version " + std::to_string (schema) + ", this one knows "
                                  + std::to_string (Schema::currentVersion()) + "); import it with the kalmora-admin of that version");
}

// A table users with id and name gives {"table":"users","columns":["id","name"]}.
std::string DataFormat::tableLine (const DataTables::Table& table)
{
    auto columns = Json::array();
    for (const auto& c : table.columns)
        columns.push_back (c.name);
    return Json { { "table", table.name }, { "columns", columns } }.dump();
}

std::string DataFormat::trailer (const std::vector<DataSummary::Table>& tables)
{
    auto list = Json::array();
    for (const auto& t : tables)
        list.push_back ({ { "table", t.name }, { "rows", t.rows }, { "sha256", t.sha256 } });
    return Json { { "end", list } }.dump();
}

} // namespace kalmora::server
