#pragma once

#include <sodium.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** Rows and a SHA-256 of their lines, table by table: what an export writes as its last line, an import
    checks what it read against, and a move compares between the two databases. */
class DataSummary
{
public:
    struct Table
    {
        std::string name;
        std::int64_t rows = 0;
        /** Hexadecimal SHA-256 of the table's row lines, each followed by a newline. */
        std::string sha256;

        bool operator== (const Table& other) const { return name == other.name && rows == other.rows && sha256 == other.sha256; }
    };

    /** Starts the next table; the following lines count for it. */
    void begin (const std::string& table);
    void add (std::string_view line);

    /** The figures of every table begun so far. */
    std::vector<Table> tables() const;

private:
    struct Running
    {
        std::string name;
        std::int64_t rows = 0;
        crypto_hash_sha256_state state;
    };
    std::vector<Running> running;
};

} // namespace kalmora::server
