/*
 * Holds the fixed table of paths and answers questions about it: which route a path belongs to,
 * and which metrics label its answers count under. The table, the list of labels and the label
 * position of each route are built once, on first use, and are read-only afterwards. labelIndex()
 * builds on labels(), and both build on all(), so a new row in the table reaches them without
 * further changes. Paths and labels are views of string literals, so they stay valid for the whole
 * run.
 */
#include "server/http/Routes.h"

#include "server/settings/DecimalNumber.h"

#include <algorithm>
#include <cstdint>

namespace kalmora::server
{

const std::vector<Routes::Route>& Routes::all()
{
    constexpr auto game = Part::game, gallery = Part::gallery, web = Part::web;
    constexpr auto exact = Match::exact, prefix = Match::prefix, endpoint = Match::endpoint;
    // The order decides: an earlier row hides a later one that also matches. "/guess/7.svg" stops
    // at the picture row, while "/guess/7" passes it and reaches the guess page. The bare
    // gamePrefix row must stay below the rows it would otherwise swallow, and the row that matches
    // any path must stay last.
    static const std::vector<Route> table {
        { Id::versionCheck, game, "VersionCheck.php", endpoint, "VersionCheck.php" },
        { Id::createUser, game, "CreateUser.php", endpoint, "CreateUser.php" },
        { Id::logIn, game, "LogIn.php", endpoint, "LogIn.php" },
        { Id::logOut, game, "LogOut.php", endpoint, "LogOut.php" },
        { Id::triStats, game, "GetTriStats.php", endpoint, "GetTriStats.php" },
        { Id::guessStats, game, "GetGuessStats.php", endpoint, "GetGuessStats.php" },
        { Id::getSubject, game, "GetSubject.php", endpoint, "GetSubject.php" },
        { Id::uploadTri, game, "UploadTri.php", endpoint, "UploadTri.php" },
        { Id::somethingToGuess, game, "GetSomethingToGuess.php", endpoint, "GetSomethingToGuess.php" },
        { Id::takeAGuess, game, "TakeAGuess.php", endpoint, "TakeAGuess.php" },
        { Id::health, Part::health, "/healthz", exact, "healthz" },
        { Id::galleryPage, gallery, "/", exact, "pages" },
        { Id::styleSheet, gallery, "/style.css", exact, "pages" },
        { Id::players, gallery, "/players", exact, "pages" },
        { Id::player, gallery, "/player/", prefix, "pages" },
        { Id::creation, gallery, "/creation/", prefix, "pages" },
        // The pictures of /guess/N are drawn by the gallery, before the page itself matches.
        { Id::guessPicture, gallery, "/guess/", Match::picture, "web" },
        { Id::logInPage, web, "/login", exact, "web" },
        { Id::signUpPage, web, "/signup", exact, "web" },
        { Id::logOutPage, web, "/logout", exact, "web" },
        { Id::ownPage, web, "/me", exact, "web" },
        { Id::play, web, "/play", exact, "web" },
        { Id::guessPage, web, "/guess/", prefix, "web" },
        { Id::reportPage, web, "/report/", prefix, "web" },
        // The game answers what nothing else does, with its own "Unknown request".
        { Id::unknownEndpoint, game, gamePrefix, prefix, "other" },
        { Id::unknown, game, "", Match::any, "other" },
    };
    return table;
}

const Routes::Route& Routes::find (std::string_view path)
{
    // The length is compared first, since the subtraction would wrap around for a path shorter
    // than the ending.
    const auto endsWith = [path] (std::string_view end) { return path.size() >= end.size() && path.substr (path.size() - end.size()) == end; };
    for (const auto& route : all())
    {
        const bool begins = path.substr (0, route.path.size()) == route.path;
        switch (route.match)
        {
            case Match::endpoint:
                // An endpoint row holds only the name, so "/Kalmora/LogIn.php" is compared in two
                // pieces, the nine characters of the prefix and then "LogIn.php". The prefix test
                // has to come first: on a shorter path the second substr would throw.
                if (path.substr (0, gamePrefix.size()) == gamePrefix && path.substr (gamePrefix.size()) == route.path)
                    return route;
                break;
            case Match::exact:   if (path == route.path) return route; break;
            case Match::prefix:  if (begins) return route; break;
            case Match::picture: if (begins && (endsWith (".svg") || endsWith (".png"))) return route; break;
            case Match::any:     return route;
        }
    }
    return all().back();
}

std::vector<std::string_view> Routes::gameEndpoints()
{
    std::vector<std::string_view> names;
    for (const auto& route : all())
        if (route.match == Match::endpoint)
            names.push_back (route.path);
    return names;
}

const std::vector<std::string_view>& Routes::labels()
{
    // Rows that share a label share a position: the ten endpoints take 0 to 9, then come "healthz"
    // 10, "pages" 11, "web" 12 and "other" 13.
    static const auto unique = [] {
        std::vector<std::string_view> names;
        for (const auto& route : all())
            if (std::find (names.begin(), names.end(), route.label) == names.end())
                names.push_back (route.label);
        return names;
    }();
    return unique;
}

std::size_t Routes::labelIndex (const Route& route)
{
    static const auto indices = [] {
        std::vector<std::size_t> byRoute;
        for (const auto& r : all())
            byRoute.push_back ((std::size_t) (std::find (labels().begin(), labels().end(), r.label) - labels().begin()));
        return byRoute;
    }();
    // Works by address, so the route must be an element of all(), as find() returns it; a copy has
    // no meaningful offset.
    return indices[(std::size_t) (&route - all().data())];
}

Routes::Target Routes::split (std::string_view target)
{
    const auto mark = target.find ('?');
    if (mark == std::string_view::npos)
        return { target, {} };
    return { target.substr (0, mark), target.substr (mark + 1) };
}

std::optional<std::int64_t> Routes::number (std::string_view text)
{
    // The longest text let through, eighteen nines, still fits in an int64_t. Leading zeros count
    // towards the length.
    if (text.size() > 18)
        return std::nullopt;
    return DecimalNumber::parse (text, 1, INT64_MAX);
}

} // namespace kalmora::server
