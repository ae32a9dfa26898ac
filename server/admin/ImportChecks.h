#pragma once

#include "server/storage/DataTables.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

namespace kalmora::server
{

/** What an import lets into a database: only rows the server itself could have written, checked by the game's
    own rules (the upload's Tri check, the name rules, the subject list's words) and the domains of the
    columns (DataTables), so a crafted file cannot plant what no player could. */
class ImportChecks
{
public:
    /** The limits of the server the data is for. */
    ImportChecks (std::size_t maxTriBytes, unsigned maxTriangles);

    /** The longest line a file of such data holds: the largest legal row with room to spare. A longer one is
        refused before it is read whole. */
    std::size_t maxLineBytes() const;

    /** Why a row of the table (its values in the order of `columns`) cannot go in; empty if it can. */
    std::string problem (const DataTables::Table& table, const std::vector<const DataTables::Column*>& columns,
                         const nlohmann::json& row) const;

    /** The most bytes of a text that no rule of the game bounds (the moderation log's, reports', addresses). */
    static constexpr std::size_t maxOtherTextBytes = 4096;

private:
    std::size_t maxTriBytes;
    unsigned maxTriangles;

    std::string usersProblem (const nlohmann::json& row, const std::vector<const DataTables::Column*>& columns) const;
    std::string creationsProblem (const nlohmann::json& row, const std::vector<const DataTables::Column*>& columns) const;
};

} // namespace kalmora::server
