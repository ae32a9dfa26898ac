/*
 * Checks two tables of texts against DecimalNumber, where parse refuses a number outside the given
 * range but parseCapped lowers one above the limit to that limit, and prints the text of a row
 * that fails.
 */
#include "server/base/DecimalNumber.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>

namespace kalmora::server
{

TEST (DecimalNumber, ReadsOnlyDigitsWithAnOptionalMinusWithinTheRange)
{
    // Both bounds are inclusive: 10 passes for 0 to 10 while 11 gives nothing. One past INT64_MAX
    // must give nothing too, not a wrapped number.
    const struct { const char* text; std::int64_t low, high; std::optional<std::int64_t> number; } cases[] = {
        { "5", 0, 10, 5 }, { "10", 0, 10, 10 }, { "11", 0, 10, std::nullopt }, { "-5", -10, 10, -5 }, { "-5", 0, 10, std::nullopt },
        { "007", 0, 10, 7 }, { "9223372036854775807", 0, INT64_MAX, INT64_MAX }, { "9223372036854775808", 0, INT64_MAX, std::nullopt },
        { "", 0, 10, std::nullopt }, { "-", -10, 10, std::nullopt }, { "+5", 0, 10, std::nullopt }, { " 5", 0, 10, std::nullopt },
        { "5 ", 0, 10, std::nullopt }, { "5x", 0, 10, std::nullopt }, { "0x5", 0, 10, std::nullopt }, { "1e3", 0, 10000, std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DecimalNumber::parse (c.text, c.low, c.high), c.number) << c.text;
}

TEST (DecimalNumber, ACountOfAnyLengthIsCappedAtItsLimit)
{
    // The long row of nines does not fit in 64 bits and still gives 10, so overflow counts as
    // reaching the cap and not as bad input.
    const struct { const char* text; std::optional<std::int64_t> count; } cases[] = {
        { "3", 3 }, { "0003", 3 }, { "12", 10 }, { "99999999999999999999999999", 10 }, { "0", 0 },
        { "-1", std::nullopt }, { "", std::nullopt }, { "1a", std::nullopt }, { "+1", std::nullopt },
    };
    for (const auto& c : cases)
        EXPECT_EQ (DecimalNumber::parseCapped (c.text, 10), c.count) << c.text;
}

} // namespace kalmora::server
