#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kalmora::server
{

/** kalmora-admin's output: rows of cells shown as an aligned table, or as a JSON array of objects (numbers kept
    as numbers), and single results as one JSON object on a line. */
class TextTable
{
public:
    using Json = nlohmann::ordered_json;

    struct Cell
    {
        std::string text;
        /** Set for a number, which JSON keeps as a number. */
        std::optional<std::int64_t> number;
    };

    static Cell number (std::int64_t value) { return { std::to_string (value), value }; }
    static Cell text (const std::string& value) { return { value, std::nullopt }; }
    static Cell yesNo (bool value) { return { value ? "yes" : "no", std::nullopt }; }

    explicit TextTable (std::vector<std::string> headings);

    void add (std::vector<Cell> row);
    bool empty() const { return rows.empty(); }
    void print (std::ostream& out, bool asJson) const;

    /** An object on one line, spaced as scripts have read it: {"key": value, ...}. */
    static std::string oneLine (const Json& object);

private:
    std::vector<std::string> columns;
    std::vector<std::vector<Cell>> rows;
};

} // namespace kalmora::server
