#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kalmora::server
{

/** Whole numbers as the server reads them from requests, settings and the operator's commands: decimal digits
    with an optional leading minus, and nothing around them (no space, no plus sign). */
class DecimalNumber
{
public:
    /** The number, if `text` is one within [low, high]. */
    static std::optional<std::int64_t> parse (std::string_view text, std::int64_t low, std::int64_t high);

    /** Digits of any length as a count, capped at `high` (a count beyond everything there is means all of it). */
    static std::optional<std::int64_t> parseCapped (std::string_view text, std::int64_t high);
};

} // namespace kalmora::server
