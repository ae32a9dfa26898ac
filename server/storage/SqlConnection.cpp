/*
 * Turns result cells into integers and passes statements to one process-wide watcher, which show()
 * reads on each call and watch() replaces.
 */
#include "server/storage/SqlConnection.h"

#include <atomic>
#include <charconv>

namespace kalmora::server
{

std::int64_t SqlConnection::Rows::integer (size_t row, size_t column) const
{
    const auto& value = text (row, column);
    std::int64_t result = 0;
    // An empty text, or a number too large for 64 bits, leaves the result at 0.
    std::from_chars (value.data(), value.data() + value.size(), result);
    return result;
}

namespace
{
    std::atomic<const SqlConnection::Watcher*> watcher { nullptr };
}

void SqlConnection::watch (const Watcher* w)
{
    watcher.store (w);
}

void SqlConnection::show (Dialect dialect, std::string_view sql, const Param* params, size_t count, bool sameTrip)
{
    if (const auto* w = watcher.load (std::memory_order_relaxed); w != nullptr)
        (*w) (dialect, sql, params, count, sameTrip);
}

} // namespace kalmora::server
