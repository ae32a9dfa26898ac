#pragma once

#include "server/game/Game.h"
#include "server/http/HttpServer.h"
#include "server/http/Metrics.h"
#include "server/http/RouteTable.h"
#include "server/policy/RequestFailures.h"
#include "server/settings/Settings.h"

#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

class FormData;

/** The desktop client's ten endpoints under /Kalmora/: reads their form fields, asks the game, and writes what the
    game answers in the protocol's plain text, which begins with "succes" when a request did what it asked. */
class DesktopProtocol
{
public:
    static constexpr std::string_view prefix = "/Kalmora/";

    DesktopProtocol (const Settings& settings, Game& game, RequestFailures& failures, Metrics* metrics = nullptr);

    /** The rows of the endpoints, in the README's order. */
    std::vector<RouteTable::Route> routes();

    /** The rows that answer every other path with "Unknown request": any other name under the prefix, then
        everything else. They go last in the table. */
    std::vector<RouteTable::Route> unknownRoutes();

    /** The endpoints' names, in the README's order. */
    static std::vector<std::string_view> endpoints();

private:
    //==============================================================================
    using Answer = HttpServer::Answer;
    using Reply = HttpServer::Reply;
    /** An endpoint: its form and the client's address; answers through the reply, now or later. */
    using Endpoint = void (DesktopProtocol::*) (const FormData&, const std::string&, Reply);

    struct Entry
    {
        std::string_view name;
        Endpoint endpoint;
    };
    static const std::vector<Entry>& entries();

    const Settings& settings;
    Game& game;
    RequestFailures& failures;
    Metrics* const metrics;

    /** Every endpoint's way in: POST only, never from a web page, a form that decodes, a failure answered. */
    void answer (Endpoint endpoint, HttpServer::Request&& request, Reply reply);

    void versionCheck (const FormData& form, const std::string& address, Reply reply);
    void createUser (const FormData& form, const std::string& address, Reply reply);
    void logIn (const FormData& form, const std::string& address, Reply reply);
    void logOut (const FormData& form, const std::string& address, Reply reply);
    void triStats (const FormData& form, const std::string& address, Reply reply);
    void guessStats (const FormData& form, const std::string& address, Reply reply);
    void getSubject (const FormData& form, const std::string& address, Reply reply);
    void uploadTri (const FormData& form, const std::string& address, Reply reply);
    void somethingToGuess (const FormData& form, const std::string& address, Reply reply);
    void takeAGuess (const FormData& form, const std::string& address, Reply reply);

    /** The answer to a log-in or a new account. */
    static Answer admitted (const Accounts::Outcome& outcome);
    /** The statistics answer: `title` and the figures of what a player made or what they solved. */
    Answer statistics (const FormData& form, const std::string& address, bool ofCreations);
};

} // namespace kalmora::server
