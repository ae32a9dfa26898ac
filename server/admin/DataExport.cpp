/*
 * Reads the known tables of a database inside one transaction and passes them to a sink as lines
 * of text: a header, then for a table its own line and one JSON array per row, and last a trailer
 * with the summaries. Row lines also go through DataSummary on their way to the sink, which is
 * where the row counts and checksums come from. Writing to a file and merely summarising differ in
 * the sink alone, so both yield their summaries by the same path. Text is made valid UTF-8 before
 * it is turned into JSON.
 */
#include "server/admin/DataExport.h"

#include "server/base/Clock.h"
#include "server/admin/DataFormat.h"
#include "server/admin/PrivateFile.h"
#include "server/storage/DataTables.h"
#include "server/storage/Schema.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    /** Length of the UTF-8 sequence at `at` (1 to 4), or 0 if the bytes there are not one. */
    size_t sequenceLength (std::string_view text, size_t at)
    {
        // Plain char may be signed, and then a byte such as 0xC2 would be negative and fail the
        // range tests below.
        const auto byte = [&] (size_t i) { return (unsigned char) text[i]; };
        const auto c = byte (at);
        // The length is tested before the byte is read, so a sequence cut off by the end of the
        // text counts as broken.
        const auto follows = [&] (size_t n) {
            for (size_t i = 1; i <= n; ++i)
                if (at + i >= text.size() || (byte (at + i) & 0xC0) != 0x80)
                    return false;
            return true;
        };
        if (c >= 0x01 && c < 0x80)
            return 1;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms. They fall
        // through to 0, as do a zero byte and a stray continuation byte.
        if (c >= 0xC2 && c <= 0xDF)
            return follows (1) ? 2 : 0;
        if (c >= 0xE0 && c <= 0xEF)
        {
            if (! follows (2))
                return 0;
            const auto second = byte (at + 1);
            // No overlong forms, no surrogates.
            if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second > 0x9F))
                return 0;
            return 3;
        }
        if (c >= 0xF0 && c <= 0xF4)
        {
            if (! follows (3))
                return 0;
            // After 0xF0, a second byte below 0x90 would be an overlong form; after 0xF4, one
            // above 0x8F would lie beyond U+10FFFF.
            const auto second = byte (at + 1);
            if ((c == 0xF0 && second < 0x90) || (c == 0xF4 && second > 0x8F))
                return 0;
            return 4;
        }
        return 0;
    }

    /** The text as JSON and PostgreSQL can hold it: each byte that is not part of UTF-8, and each zero byte,
        becomes U+FFFD. Whether anything was replaced goes to `repaired`. */
    std::string portableText (std::string_view text, bool& repaired)
    {
        // The first pass only looks for a bad byte, so text that is already valid is returned as
        // it is and `repaired` stays untouched.
        size_t at = 0;
        while (at < text.size())
        {
            const auto n = sequenceLength (text, at);
            if (n == 0)
                break;
            at += n;
        }
        if (at == text.size())
            return std::string (text);
        repaired = true;
        std::string out (text.substr (0, at));
        while (at < text.size())
        {
            const auto n = sequenceLength (text, at);
            if (n == 0)
            {
                out += "\xEF\xBF\xBD";
                // One byte is skipped, not the length the lead byte promised, so good text after
                // it survives: E2 82 41 becomes two U+FFFD and then "A".
                ++at;
                continue;
            }
            out.append (text.substr (at, n));
            at += n;
        }
        return out;
    }

    std::string selectOf (const DataTables::Table& table, SqlConnection::Dialect dialect)
    {
        // Columns are named in the order of `table.columns`, which lets run() match values to
        // columns by index. The ordering matters as well, since the row lines are summarised in
        // the order they arrive.
        std::string sql = "SELECT ";
        for (size_t i = 0; i < table.columns.size(); ++i)
            sql += std::string (i == 0 ? "" : ", ") + table.columns[i].name;
        return sql + " FROM " + table.name + " ORDER BY " + Schema::inDialect (table.orderBy, dialect);
    }

    /** Reads only, and rolls back whatever happens: a source is never changed. */
    class Snapshot
    {
    public:
        explicit Snapshot (SqlConnection& c) : connection (c)
        {
            // One snapshot for every table, so rows that refer to each other arrive together.
            connection.script (c.dialect() == SqlConnection::Dialect::sqlite ? "BEGIN"
                                                                                : "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        }
        // Runs on an exception too, so the transaction does not outlive the export.
        ~Snapshot() { connection.rollback(); }

    private:
        SqlConnection& connection;
    };
}

//==============================================================================
DataExport::Result DataExport::run (SqlConnection& source, const Sink& sink)
{
    // Must come before the first query, so that the schema version and the list of tables are read
    // in the same transaction as the rows.
    Snapshot snapshot (source);
    const auto version = source.run ("SELECT version FROM schema_version");
    sink (DataFormat::header ((int) (version.empty() ? 0 : version.integer (0, 0)), Clock::system().unixSeconds()));

    const auto present = DataTables::present (source);
    DataSummary summary;
    Result result;
    nlohmann::json values = nlohmann::json::array();
    for (const auto& table : DataTables::all())
    {
        // A table the database lacks is left out entirely, from the lines and from the trailer.
        // The binary search needs `present` in ascending order.
        if (! std::binary_search (present.begin(), present.end(), std::string (table.name)))
            continue;
        sink (DataFormat::tableLine (table));
        summary.begin (table.name);
        source.eachRow (selectOf (table, source.dialect()), [&] (const SqlConnection::Row& row) {
            values.clear();
            for (size_t i = 0; i < table.columns.size(); ++i)
            {
                const auto& column = table.columns[i];
                const auto value = row.values[i];
                if (row.nulls[i] != 0)
                {
                    // A null is accepted in an optionalText column and written as JSON null, which
                    // keeps it apart from an empty text. Anywhere else it ends the whole export.
                    if (column.kind != DataTables::Kind::optionalText)
                        throw std::runtime_error (std::string ("a null in ") + table.name + "." + column.name);
                    values.push_back (nullptr);
                }
                else if (column.kind == DataTables::Kind::integer)
                {
                    std::int64_t number = 0;
                    const auto parsed = std::from_chars (value.data(), value.data() + value.size(), number);
                    // The whole value must be a number that fits 64 bits: "12.5" parses as 12 but
                    // stops at the dot, so it is refused, as are an empty value and one out of
                    // range.
                    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size())
                        throw std::runtime_error (std::string ("not a number in ") + table.name + "." + column.name + ": "
                                                  + std::string (value.substr (0, 40)));
                    values.push_back (number);
                }
                else
                {
                    bool repaired = false;
                    values.push_back (portableText (value, repaired));
                    result.repairedTexts += repaired ? 1 : 0;
                }
            }
            // dump() throws on invalid UTF-8, so the texts must be repaired first. It escapes line
            // breaks inside texts, which keeps a row on one line.
            const auto line = values.dump();
            summary.add (line);
            sink (line);
        });
    }
    result.tables = summary.tables();
    sink (DataFormat::trailer (result.tables));
    return result;
}

DataExport::Result DataExport::toFile (SqlConnection& source, const std::string& path)
{
    PrivateFile file (path);
    auto* out = file.stream();
    const auto result = run (source, [out, &path] (const std::string& line) {
        if (std::fwrite (line.data(), 1, line.size(), out) != line.size() || std::fputc ('\n', out) == EOF)
            throw std::runtime_error ("cannot write " + path);
    });
    // Reached once every line, the trailer included, has been written without error; an exception
    // skips it.
    file.keep();
    return result;
}

std::vector<DataSummary::Table> DataExport::summarise (SqlConnection& source)
{
    // The lines are built and then dropped, so this still reads every row, and it throws on the
    // same bad values as an export.
    return run (source, [] (const std::string&) {}).tables;
}

} // namespace kalmora::server
