/*
 * Reads whole numbers with std::from_chars, which skips no spaces, takes no plus sign and ignores
 * the locale.
 */
#include "server/base/DecimalNumber.h"

#include <algorithm>
#include <charconv>

namespace kalmora::server
{

std::optional<std::int64_t> DecimalNumber::parse (std::string_view text, std::int64_t low, std::int64_t high)
{
    std::int64_t value = 0;
    const auto end = text.data() + text.size();
    const auto read = std::from_chars (text.data(), end, value);
    // The end test refuses trailing characters: from "12a" from_chars reads 12 and stops at the
    // "a".
    if (text.empty() || read.ec != std::errc() || read.ptr != end || value < low || value > high)
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> DecimalNumber::parseCapped (std::string_view text, std::int64_t high)
{
    if (text.empty() || text.find_first_not_of ("0123456789") != std::string_view::npos)
        return std::nullopt;
    std::int64_t value = 0;
    // With only digits left, overflow is the one error possible, so it yields the cap.
    if (std::from_chars (text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range)
        return high;
    return std::min (value, high);
}

} // namespace kalmora::server
