#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** Every path the game listener answers, in one table: which part of the server answers it and the endpoint its
    answers are counted under in the metrics. The dispatch, the metrics, the fuzzer and the README's endpoint list
    (RoutesTest compares) all read it. */
class Routes
{
public:
    //==============================================================================
    enum class Id
    {
        // The game's endpoints: POST under /Kalmora/, in the README's order.
        versionCheck, createUser, logIn, logOut, triStats, guessStats, getSubject, uploadTri, somethingToGuess, takeAGuess,
        health,
        // The gallery's pages and pictures, and the pictures of creations to guess.
        galleryPage, styleSheet, players, player, creation, guessPicture,
        // The pages where a browser plays.
        logInPage, signUpPage, logOutPage, ownPage, play, guessPage, reportPage,
        /** Any other name under /Kalmora/, and any other path at all. */
        unknownEndpoint, unknown
    };

    /** Which part of the server answers a route. */
    enum class Part
    {
        game, health, gallery, web
    };

    enum class Match
    {
        /** The game's endpoint of that name under gamePrefix. */
        endpoint,
        exact,
        /** Paths that begin with the route's path. */
        prefix,
        /** Paths that begin with the route's path and end in ".svg" or ".png". */
        picture,
        /** Every path. */
        any
    };

    struct Route
    {
        Id id;
        Part part;
        /** The path, its beginning, or for an endpoint its name under gamePrefix. */
        std::string_view path;
        Match match;
        /** The endpoint its answers are counted under in the metrics. */
        std::string_view label;
    };

    static constexpr std::string_view gamePrefix = "/Kalmora/";

    /** Every route in the order they are tried; the first that matches a path answers it, the last matches all. */
    static const std::vector<Route>& all();

    /** The route that answers a path (without its query). */
    static const Route& find (std::string_view path);

    /** The game's endpoint names ("VersionCheck.php", ...) in the table's order. */
    static std::vector<std::string_view> gameEndpoints();

    /** The metrics' endpoint labels, each once, in the table's order. */
    static const std::vector<std::string_view>& labels();

    /** Where a route's label stands in labels(). */
    static std::size_t labelIndex (const Route& route);

    //==============================================================================
    /** A request target's path and query (after the first '?', empty without one). */
    struct Target
    {
        std::string_view path, query;
    };

    static Target split (std::string_view target);

    /** A number in a path or a query, as links to creations and pages carry them: 1 to 18 digits, above 0. */
    static std::optional<std::int64_t> number (std::string_view text);
};

} // namespace kalmora::server
