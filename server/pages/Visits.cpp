#include "server/pages/Visits.h"

#include "server/http/FormData.h"
#include "server/pages/HtmlPage.h"
#include "server/pages/SessionToken.h"
#include "server/settings/AddressRange.h"

namespace kalmora::server
{

namespace
{
    bool startsWith (std::string_view text, std::string_view start) { return text.substr (0, start.size()) == start; }

    std::string lowerCase (std::string text)
    {
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return text;
    }

    /** The host of a Host header, without its port or an IPv6 address's brackets. */
    std::string hostName (const std::string& header)
    {
        if (! header.empty() && header.front() == '[')
            return header.substr (1, header.find (']') == std::string::npos ? std::string::npos : header.find (']') - 1);
        return header.substr (0, header.find (':'));
    }

    /** An address written as one, unmapped; none for a name. */
    std::optional<boost::asio::ip::address> literal (const std::string& host)
    {
        boost::system::error_code ec;
        const auto address = boost::asio::ip::make_address (host, ec);
        if (ec)
            return std::nullopt;
        return AddressRange::unmapped (address);
    }

    /** "scheme://host[:port]" of an absolute address, lower-cased; "" if it has none. */
    std::string originOf (std::string_view url)
    {
        const auto scheme = url.find ("://");
        if (scheme == std::string_view::npos)
            return {};
        const auto end = url.find_first_of ("/?#", scheme + 3);
        return lowerCase (std::string (url.substr (0, end)));
    }
}

std::string Visits::Visit::hash() const
{
    return SessionToken::hash (token);
}

std::string Visits::Visit::tokenField() const
{
    return "<input type=\"hidden\" name=\"token\" value=\"" + SessionToken::formToken (token) + "\">";
}

Visits::Visits (const Settings& s, GameStore& st) : settings (s), store (st)
{
}

Visits::Visit Visits::visit (const HttpServer::Request& request)
{
    Visit v;
    v.token = SessionToken::fromCookieHeader (request.cookie, cookieName());
    if (! SessionToken::isWellFormed (v.token))
    {
        // Before any log-in a browser still needs a token, for the log-in form's own.
        v.token = SessionToken::create();
        v.newToken = true;
        return v;
    }
    v.player = store.webSession (v.hash());
    return v;
}

std::optional<HttpServer::Answer> Visits::refusedForm (const HttpServer::Request& request, const FormData* form) const
{
    const auto refused = [] (const std::string& why) {
        return HtmlPage::answer (403, "Refused - Kalmora", "<h1>" + HtmlPage::escape (why)
                                                               + "</h1><p><a href=\"/login\">Log in</a> &middot; <a href=\"/\">Gallery</a></p>");
    };
    // A form from another site, or one that does not carry this browser's form token, changes nothing.
    if ((settings.publicUrl.empty() && ! isOurHost (request.host)) || ! fromThisSite (request))
        return refused ("Forms from other sites are not accepted");
    const auto token = SessionToken::fromCookieHeader (request.cookie, cookieName());
    const auto* formToken = form != nullptr ? form->get ("token") : nullptr;
    if (! SessionToken::isWellFormed (token) || formToken == nullptr || ! SessionToken::isFormTokenOf (*formToken, token))
        return refused ("This form has expired: please go back, reload the page and try again");
    return std::nullopt;
}

bool Visits::fromThisSite (const HttpServer::Request& request) const
{
    const auto from = ! request.origin.empty() ? lowerCase (request.origin) : originOf (request.referer);
    if (from.empty())
        return request.origin.empty() && request.referer.empty();
    if (! settings.publicUrl.empty())
        return from == originOf (settings.publicUrl);
    // Without a public address the page must have come from the host the browser asked.
    const auto host = lowerCase (request.host);
    return ! host.empty() && (from == "http://" + host || from == "https://" + host);
}

bool Visits::isOurHost (const std::string& header) const
{
    // Any name may be made to point at this server (DNS rebinding): a page of such a name would be this site to the
    // browser, read its forms' tokens and post them from each visitor's address. Without a public address only the
    // listen address and loopback names are this site; a server that players reach by a name sets publicUrl.
    const auto host = hostName (lowerCase (header));
    if (host.empty())
        return false;
    if (host == lowerCase (settings.listenHost) || host == "localhost"
        || (host.size() > 10 && host.compare (host.size() - 10, 10, ".localhost") == 0))
        return true;
    const auto address = literal (host);
    if (! address)
        return false;
    // An address in Host names no site a rebinding could borrow; a server listening on every address is reached at any.
    const auto listen = literal (settings.listenHost);
    return address->is_loopback() || (listen && listen->is_unspecified());
}

std::string Visits::cookieName() const
{
    // The prefix makes browsers refuse the cookie unless it is Secure, for the whole site, from this very host.
    return startsWith (settings.publicUrl, "https://") ? "__Host-kalmora" : "kalmora";
}

std::string Visits::cookie (const std::string& token) const
{
    return cookieName() + "=" + token + "; Path=/; Max-Age=" + std::to_string (86400LL * settings.logInExpiryDays)
         + "; HttpOnly; SameSite=Lax" + (startsWith (settings.publicUrl, "https://") ? "; Secure" : "");
}

HttpServer::Answer Visits::withCookie (HttpServer::Answer a, const Visit& v) const
{
    // A log-in in use keeps its cookie as long as the server keeps the log-in.
    if (v.newToken || v.player)
        a.headers.emplace_back ("Set-Cookie", cookie (v.token));
    return a;
}

HttpServer::Answer Visits::redirect (const std::string& to)
{
    return { 303, "See " + to, "text/plain; charset=utf-8", { { "Location", to }, { "Cache-Control", "no-store" } } };
}

std::string Visits::link (const std::string& path) const
{
    return settings.publicUrl + path;
}

HttpServer::Answer Visits::page (int status, const std::string& title, const std::string& body, const Visit& v,
                                 const std::string& head) const
{
    const auto navigation = v.player ? "<a href=\"/me\">" + HtmlPage::escape (v.player->name) + "</a><form method=\"post\" action=\"/logout\">"
                                           + v.tokenField() + "<button type=\"submit\">Log out</button></form>"
                                     : std::string ("<a href=\"/login\">Log in</a>");
    auto a = HtmlPage::answer (status, title + " - Kalmora", body, head, navigation, true);
    // Pages with a player's name or a form token are for this browser only.
    for (auto& [header, value] : a.headers)
        if (header == "Cache-Control")
            value = "private, no-store";
    return withCookie (std::move (a), v);
}

} // namespace kalmora::server
