/*
 * Keeps the listener's routes in rows that are tried in order, and hands each request to the
 * handler of the first row that matches. add() fills the table and works out label positions
 * beforehand, so that labelIndex() is a plain array read. The table needs at least one row before
 * find() or dispatch(), because the fallback is the last row.
 */
#include "server/http/RouteTable.h"

#include "server/base/DecimalNumber.h"

#include <algorithm>
#include <cstdint>

namespace kalmora::server
{

void RouteTable::add (std::vector<Route> more)
{
    for (auto& row : more)
        rows.push_back (std::move (row));
    // Rebuilt for the whole table, because labelIndices must stay parallel to rows: entry i
    // belongs to row i.
    labelIndices.clear();
    const auto names = labels();
    for (const auto& row : rows)
        labelIndices.push_back ((std::size_t) (std::find (names.begin(), names.end(), row.label) - names.begin()));
}

const RouteTable::Route& RouteTable::find (std::string_view path) const
{
    const auto endsWith = [path] (std::string_view end) { return path.size() >= end.size() && path.substr (path.size() - end.size()) == end; };
    for (const auto& route : rows)
    {
        const bool begins = path.substr (0, route.path.size()) == route.path;
        switch (route.match)
        {
            case Match::exact:   if (path == route.path) return route; break;
            case Match::prefix:  if (begins) return route; break;
            case Match::picture: if (begins && (endsWith (".svg") || endsWith (".png"))) return route; break;
            case Match::any:     return route;
        }
    }
    return rows.back();
}

void RouteTable::dispatch (HttpServer::Request&& request, HttpServer::Reply reply) const
{
    const auto& route = find (split (request.target).path);
    route.handler (route, std::move (request), std::move (reply));
}

std::vector<std::string> RouteTable::labels() const
{
    std::vector<std::string> names;
    for (const auto& route : rows)
        if (std::find (names.begin(), names.end(), route.label) == names.end())
            names.push_back (route.label);
    return names;
}

std::size_t RouteTable::labelIndex (const Route& route) const
{
    // The offset from the first row is the index, so the route must be the reference find() gave,
    // not a copy.
    return labelIndices[(std::size_t) (&route - rows.data())];
}

RouteTable::Target RouteTable::split (std::string_view target)
{
    const auto mark = target.find ('?');
    if (mark == std::string_view::npos)
        return { target, {} };
    return { target.substr (0, mark), target.substr (mark + 1) };
}

std::optional<std::int64_t> RouteTable::number (std::string_view text)
{
    // Eighteen nines are still below INT64_MAX, about 9.2e18, so no accepted length can overflow.
    if (text.size() > 18)
        return std::nullopt;
    return DecimalNumber::parse (text, 1, INT64_MAX);
}

} // namespace kalmora::server
