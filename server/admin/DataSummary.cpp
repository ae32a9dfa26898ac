/*
 * Keeps a row count and a running SHA-256 per table: begin() opens a table, add() counts for the
 * one opened last, and tables() reads the figures without ending them.
 */
#include "server/admin/DataSummary.h"

#include <stdexcept>

namespace kalmora::server
{

void DataSummary::begin (const std::string& table)
{
    running.push_back ({ table, 0, {} });
    crypto_hash_sha256_init (&running.back().state);
}

void DataSummary::add (std::string_view line)
{
    if (running.empty())
        throw std::logic_error ("a row before its table");
    auto& table = running.back();
    ++table.rows;
    crypto_hash_sha256_update (&table.state, reinterpret_cast<const unsigned char*> (line.data()), line.size());
    // The newline keeps the row borders in the hash; without it the rows "ab", "c" and "a", "bc"
    // would give the same sum.
    crypto_hash_sha256_update (&table.state, reinterpret_cast<const unsigned char*> ("\n"), 1);
}

std::vector<DataSummary::Table> DataSummary::tables() const
{
    std::vector<Table> result;
    for (const auto& table : running)
    {
        // Finalising uses the state up, so a copy is finalised and more rows can still be added.
        auto state = table.state;
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final (&state, digest);
        char hex[crypto_hash_sha256_BYTES * 2 + 1];
        sodium_bin2hex (hex, sizeof (hex), digest, sizeof (digest));
        result.push_back ({ table.name, table.rows, hex });
    }
    return result;
}

} // namespace kalmora::server
