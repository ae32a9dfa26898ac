/*
 * Writes a serving time and a wrong-guess count as at.wrong.signature, and reads them back only if
 * signing them again for the same session and creation gives the same signature.
 */
#include "server/pages/GuessStamp.h"

#include "server/base/DecimalNumber.h"
#include "server/pages/Digest.h"

namespace kalmora::server
{

GuessStamp::GuessStamp (const SiteSecret& s) : secret (s)
{
}

std::string GuessStamp::signature (const std::string& session, std::int64_t creation, Served served) const
{
    // The line breaks keep neighbouring numbers apart: creation 1 at 23 and creation 12 at 3 would
    // otherwise sign the same digits.
    return secret.hash ("guess page", session + "\n" + std::to_string (creation) + "\n" + std::to_string (served.at) + "\n"
                                          + std::to_string (served.wrong));
}

std::string GuessStamp::make (const std::string& session, std::int64_t creation, Served served) const
{
    return std::to_string (served.at) + "." + std::to_string (served.wrong) + "." + signature (session, creation, served);
}

std::optional<GuessStamp::Served> GuessStamp::read (std::string_view value, const std::string& session, std::int64_t creation) const
{
    // For "1700.2.abc", first is 4 and second is 6, which cuts out "1700", "2" and "abc"; fewer
    // than two dots give nothing.
    const auto first = value.find ('.');
    const auto second = first == std::string_view::npos ? first : value.find ('.', first + 1);
    if (second == std::string_view::npos)
        return std::nullopt;
    const auto at = DecimalNumber::parse (value.substr (0, first), 1, INT64_MAX);
    const auto wrong = DecimalNumber::parse (value.substr (first + 1, second - first - 1), 0, INT64_MAX);
    if (! at || ! wrong)
        return std::nullopt;
    const Served served { *at, *wrong };
    if (! Digest::same (value.substr (second + 1), signature (session, creation, served)))
        return std::nullopt;
    return served;
}

} // namespace kalmora::server
