#pragma once

#include "server/http/HttpServer.h"
#include "server/settings/Settings.h"
#include "server/storage/GameStore.h"

#include <optional>
#include <string>

namespace kalmora::server
{

class FormData;

/** Who visits the pages to play: a browser's session token in a cookie (made when it brought none) and the player of
    its log-in, kept in the database only as the token's hash, so it holds on every server process. Each form carries
    a token bound to the cookie; a POST without it, or sent from another site, is refused. Also the frame of the
    pages a visitor sees: the site's page with the player's name and log-out form, for this browser only. */
class Visits
{
public:
    struct Visit
    {
        std::string token;
        bool newToken = false;
        std::optional<StorageRecords::User> player;

        /** What the database keeps of the token. */
        std::string hash() const;
        /** The form token field of a form of this visit. */
        std::string tokenField() const;
    };

    Visits (const Settings& settings, GameStore& store);

    /** The visit of a request's browser. */
    Visit visit (const HttpServer::Request& request);

    /** The refusal of a form that came from another site or without this browser's form token, or nothing. */
    std::optional<HttpServer::Answer> refusedForm (const HttpServer::Request& request, const FormData* form) const;

    /** A Set-Cookie value that keeps the token for logInExpiryDays. */
    std::string cookie (const std::string& token) const;

    /** The page in the site's frame for this visit, with its cookie set if it is new or in use. */
    HttpServer::Answer page (int status, const std::string& title, const std::string& body, const Visit& visit,
                             const std::string& head = {}) const;

    /** The answer with the visit's cookie set if it is new or in use. */
    HttpServer::Answer withCookie (HttpServer::Answer answer, const Visit& visit) const;

    /** The absolute address of a path, where publicUrl is set. */
    std::string link (const std::string& path) const;

    static HttpServer::Answer redirect (const std::string& to);

private:
    const Settings& settings;
    GameStore& store;

    /** True when a POST comes from a page of this site (by Origin, else Referer; a browser sends one of them). */
    bool fromThisSite (const HttpServer::Request& request) const;
    /** True when a request's Host names this server without publicUrl: its listen address, a loopback name or address
        (any address when it listens on every one). */
    bool isOurHost (const std::string& hostHeader) const;
    std::string cookieName() const;
};

} // namespace kalmora::server
