/*
 * Builds the paths that report a creation or a player and reads them back, with the same prefixes
 * for both directions. isReportPath() is the wider test: it also accepts paths under the prefix
 * that parse() rejects.
 */
#include "server/gallery/ReportLink.h"

#include "server/gallery/HtmlPage.h"

#include <charconv>

namespace kalmora::server
{

namespace
{
    constexpr std::string_view prefix = "/report/", creationPath = "/report/creation/", playerPath = "/report/player/";
}

//==============================================================================
std::string ReportLink::toCreation (std::int64_t id)
{
    return std::string (creationPath) + std::to_string (id);
}

std::string ReportLink::toPlayer (const std::string& name)
{
    // Encoded as one path segment; parse() reverses this with decodeSegment().
    return std::string (playerPath) + HtmlPage::pathSegment (name);
}

bool ReportLink::isReportPath (std::string_view path)
{
    // substr() clamps its length, so a path shorter than the prefix simply compares unequal.
    return path.substr (0, prefix.size()) == prefix;
}

std::optional<ReportLink::Target> ReportLink::parse (std::string_view path)
{
    Target target;
    if (path.substr (0, creationPath.size()) == creationPath)
    {
        const auto number = path.substr (creationPath.size());
        const auto end = number.data() + number.size();
        const auto read = std::from_chars (number.data(), end, target.creation);
        // from_chars accepts a minus sign, so the last test refuses "-3" as well as "0"; the end
        // test refuses "12x".
        if (number.empty() || number.size() > 18 || read.ec != std::errc() || read.ptr != end || target.creation <= 0)
            return std::nullopt;
        return target;
    }
    if (path.substr (0, playerPath.size()) == playerPath)
    {
        auto name = HtmlPage::decodeSegment (path.substr (playerPath.size()));
        if (! name || name->empty())
            return std::nullopt;
        target.player = true;
        target.name = std::move (*name);
        return target;
    }
    return std::nullopt;
}

} // namespace kalmora::server
