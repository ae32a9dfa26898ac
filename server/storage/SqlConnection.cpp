#include "server/storage/SqlConnection.h"

#include <charconv>

namespace kalmora::server
{

std::int64_t SqlConnection::Rows::integer (size_t row, size_t column) const
{
    const auto& value = text (row, column);
    std::int64_t result = 0;
    std::from_chars (value.data(), value.data() + value.size(), result);
    return result;
}

} // namespace kalmora::server
