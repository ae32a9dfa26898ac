#pragma once

#include "server/pages/SiteSecret.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** What a guess page's form carries of its own serving: when the server served it and the wrong guesses made on it
    since, signed with the server's secret and bound to the browser's log-in and the creation. A guess is timed from
    it without a row written for each page view, and the visitor can change neither number. */
class GuessStamp
{
public:
    struct Served
    {
        std::int64_t at = 0;
        std::int64_t wrong = 0;
    };

    explicit GuessStamp (const SiteSecret& secret);

    /** The form field's value for the log-in whose token hashes to `session`, on creation `creation`. */
    std::string make (const std::string& session, std::int64_t creation, Served served) const;

    /** What the value says, if this server made it for that log-in and creation. */
    std::optional<Served> read (std::string_view value, const std::string& session, std::int64_t creation) const;

    /** The form field's name. */
    static constexpr const char* field = "served";

private:
    const SiteSecret& secret;

    std::string signature (const std::string& session, std::int64_t creation, Served served) const;
};

} // namespace kalmora::server
