/*
 * Gathers rows of cells and writes them in one go, as JSON or as aligned columns. Nothing is
 * printed before print(), since the widths depend on every row. A row needs at least as many cells
 * as there are headings: both forms index it by heading without a check.
 */
#include "server/admin/TextTable.h"

#include <algorithm>
#include <iomanip>
#include <ostream>

namespace kalmora::server
{

TextTable::TextTable (std::vector<std::string> headings) : columns (std::move (headings))
{
}

void TextTable::add (std::vector<Cell> row)
{
    rows.push_back (std::move (row));
}

std::string TextTable::oneLine (const Json& object)
{
    // dump() puts no space after the separators, so nlohmann writes the keys and the values (escaping them), this the frame.
    const auto write = [] (const Json& value) { return value.dump (-1, ' ', false, Json::error_handler_t::replace); };
    // A size of 1 means only the brace is there, so no comma is due: {"a":1,"b":"x"} comes out as
    // {"a": 1, "b": "x"}.
    std::string line = "{";
    for (const auto& item : object.items())
        line += (line.size() == 1 ? "" : ", ") + write (item.key()) + ": " + write (item.value());
    return line + "}";
}

void TextTable::print (std::ostream& out, bool asJson) const
{
    if (asJson)
    {
        // One row a line.
        out << "[";
        for (size_t r = 0; r < rows.size(); ++r)
        {
            Json object;
            for (size_t c = 0; c < columns.size(); ++c)
                object[columns[c]] = rows[r][c].number ? Json (*rows[r][c].number) : Json (rows[r][c].text);
            out << (r == 0 ? "\n  " : ",\n  ") << oneLine (object);
        }
        out << (rows.empty() ? "]\n" : "\n]\n");
        return;
    }
    std::vector<size_t> widths;
    for (const auto& heading : columns)
        widths.push_back (heading.size());
    for (const auto& row : rows)
        for (size_t c = 0; c < columns.size(); ++c)
            widths[c] = std::max (widths[c], row[c].text.size());
    auto line = [&] (const std::vector<std::string>& cells) {
        // Cells but the last are padded to their column's width; the last gets width 0, so lines
        // carry no trailing padding. With a width of 4, "id" is followed by two spaces of padding
        // and two of gap.
        for (size_t c = 0; c < cells.size(); ++c)
            out << (c == 0 ? "" : "  ") << std::left << std::setw (c + 1 < cells.size() ? (int) widths[c] : 0) << cells[c];
        out << "\n";
    };
    line (columns);
    for (const auto& row : rows)
    {
        std::vector<std::string> cells;
        for (const auto& cell : row)
            cells.push_back (cell.text);
        line (cells);
    }
}

} // namespace kalmora::server
