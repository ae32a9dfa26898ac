#pragma once

#include "server/game/GameService.h"
#include "server/http/HttpServer.h"
#include "server/http/Routes.h"
#include "server/http/WorkQueue.h"
#include "server/settings/Settings.h"
#include "server/storage/Storage.h"
#include "server/web/ReportPages.h"

#include <optional>
#include <string>

namespace kalmora::server
{

/** The pages where a browser plays: log-in, sign-up and log-out with the desktop's rules (the game's own code),
    /play and /guess/N (a creation to guess, the link players share; its guesses judged and counted by the game as
    the desktop's), and the player's own page with their Tris. A log-in is a session cookie whose token the database keeps only as a hash, so
    it holds on every server process; each form carries a token bound to that cookie, and a POST without it,
    or sent from another site, is refused and changes nothing. */
class FormData;

class WebPages
{
public:
    /** `clock` times web guesses from when their page was served; pages are answered on `queue`, the gallery's;
        requests that fail go to `failures`; `metrics` counts refused reports. */
    WebPages (const Settings& settings, Storage& storage, GameService& game, Clock& clock, WorkQueue& queue,
              RequestFailures& failures, Metrics* metrics = nullptr);

    /** Answers on the pages' queue, at a lower priority, as the gallery does: browsing players take what the
        game's requests leave over. */
    void handle (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply);

private:
    //==============================================================================
    using Answer = HttpServer::Answer;

    /** Who is asking: the browser's session token (made now if it brought none) and its player, if logged in. */
    struct Visit
    {
        std::string token;
        bool newToken = false;
        std::optional<Storage::User> player;
    };

    const Settings& settings;
    Storage& storage;
    GameService& game;
    Clock& clock;
    WorkQueue& queue;
    RequestFailures& failures;
    ReportPages reports;

    void answer (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply);
    Visit visit (const HttpServer::Request& request);
    /** True when a POST comes from a page of this site (by Origin, else Referer; a browser sends one of them). */
    bool fromThisSite (const HttpServer::Request& request) const;
    std::string cookieName() const;
    /** A Set-Cookie value that keeps the token for logInExpiryDays. */
    std::string cookie (const std::string& token) const;
    /** The page with the visit's cookie set if it is new or in use. */
    Answer withCookie (Answer page, const Visit& visit) const;

    Answer page (int status, const std::string& title, const std::string& body, const Visit& visit,
                 const std::string& head = {}) const;
    Answer logInPage (const Visit& visit, const std::string& message, const std::string& name, bool signUp,
                      const std::string& next = {}) const;
    Answer ownPage (const Visit& visit);
    Answer play (const Visit& visit);
    /** A report page's form, or the answer to its POST, in the pages' frame. */
    Answer reportPage (const ReportPages::Page& shown, const Visit& visit) const;
    /** Creation N's page to guess; `message` (HTML) above its form. */
    Answer guessPage (const Visit& visit, std::int64_t id, const std::string& message = {}, const std::string& typed = {});
    Answer guessed (const Visit& visit, std::int64_t id, const FormData& form, const std::string& address);
    Answer notFound (const Visit& visit) const;
    /** The absolute address of a path, where publicUrl is set. */
    std::string link (const std::string& path) const;
    Answer refused (const std::string& why) const;
    static Answer redirect (const std::string& to);
    /** The form token field of a form of this visit. */
    static std::string tokenField (const Visit& visit);
};

} // namespace kalmora::server
