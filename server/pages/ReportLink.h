#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kalmora::server
{

/** The address of the page where a visitor reports a creation or a player's name: written by the gallery's and the
    guessing pages, read by the report pages. */
class ReportLink
{
public:
    struct Target
    {
        /** A player's name (`name`), else creation `creation`. */
        bool player = false;
        std::int64_t creation = 0;
        std::string name;
    };

    static std::string toCreation (std::int64_t id);
    static std::string toPlayer (const std::string& name);

    /** What a report page's path names, or nothing for a path that names nothing. */
    static std::optional<Target> parse (std::string_view path);
};

} // namespace kalmora::server
