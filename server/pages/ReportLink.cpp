/*
 * Builds and reads the two kinds of report path from one shared pair of prefixes, so parse takes
 * apart what toCreation and toPlayer put together.
 */
#include "server/pages/ReportLink.h"

#include "server/pages/HtmlPage.h"
#include "server/http/FormData.h"
#include "server/http/RouteTable.h"

namespace kalmora::server
{

namespace
{
    constexpr std::string_view creationPath = "/report/creation/", playerPath = "/report/player/";
}

//==============================================================================
std::string ReportLink::toCreation (std::int64_t id)
{
    return std::string (creationPath) + std::to_string (id);
}

std::string ReportLink::toPlayer (const std::string& name)
{
    // The encoding here and the decoding in parse must stay each other's inverse.
    return std::string (playerPath) + HtmlPage::pathSegment (name);
}

std::optional<ReportLink::Target> ReportLink::parse (std::string_view path)
{
    Target target;
    // A path shorter than the prefix gives a shorter substr, which compares unequal instead of
    // throwing.
    if (path.substr (0, creationPath.size()) == creationPath)
    {
        const auto number = RouteTable::number (path.substr (creationPath.size()));
        if (! number)
            return std::nullopt;
        target.creation = *number;
        return target;
    }
    if (path.substr (0, playerPath.size()) == playerPath)
    {
        auto name = FormData::decode (path.substr (playerPath.size()), false);
        // "/report/player/" alone leaves an empty name, refused like one that fails to decode.
        if (! name || name->empty())
            return std::nullopt;
        target.player = true;
        target.name = std::move (*name);
        return target;
    }
    return std::nullopt;
}

} // namespace kalmora::server
