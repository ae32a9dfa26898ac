/*
 * Plays a browser against a test server by carrying state from one answer into the next request.
 * get() and post() both go through send(), which adds the cookie and the fixed header lines and
 * keeps a cookie the answer sets. A form token is read in get() alone, so a page with a form has
 * to be fetched before post() can send its token.
 */
#include "WebBrowser.h"

#include <algorithm>

namespace kalmora::server
{

std::string header (const HttpClient::Answer& a, const std::string& name)
{
    const auto found = a.headers.find (name);
    return found == a.headers.end() ? std::string() : found->second;
}

std::string rootOf (const TestServer& s)
{
    const auto base = s.baseUrl();
    return base.substr (0, base.find ("/Kalmora/") + 1);
}

//==============================================================================
WebBrowser::WebBrowser (const TestServer& s, std::string sourceAddress)
    : WebBrowser (rootOf (s), s.settings.publicUrl.empty() ? rootOf (s).substr (0, rootOf (s).size() - 1) : s.settings.publicUrl,
                  std::move (sourceAddress))
{
}

WebBrowser::WebBrowser (const std::string& rootUrl, std::string origin, std::string sourceAddress)
    : root (rootUrl, std::move (sourceAddress)), siteOrigin (std::move (origin))
{
}

namespace
{
    void keepServed (const HttpClient::Answer& a, std::string& served)
    {
        std::smatch found;
        // A page without the field leaves the last value standing.
        if (std::regex_search (a.body, found, std::regex ("name=\"served\" value=\"([0-9a-f.]+)\"")))
            served = found[1];
    }
}

HttpClient::Answer WebBrowser::get (const std::string& path)
{
    auto a = send (path, "", "GET", {});
    std::smatch found;
    if (std::regex_search (a.body, found, std::regex ("name=\"token\" value=\"([0-9a-f]+)\"")))
        formToken = found[1];
    keepServed (a, served);
    return a;
}

HttpClient::Answer WebBrowser::post (const std::string& path, HttpClient::Fields fields, std::vector<std::string> lines)
{
    // A field the caller gives wins even when empty, which lets a test post without a token.
    for (const auto& [name, value] : { std::pair<std::string, std::string> { "token", formToken }, { "served", served } })
        if (std::none_of (fields.begin(), fields.end(), [&] (const auto& f) { return f.first == name; }))
            fields.emplace_back (name, value);
    // Any line from the caller replaces this Origin, so a Referer can be tried alone.
    if (lines.empty())
        lines.push_back ("Origin: " + origin());
    auto a = send (path, HttpClient::encode (fields), "POST", lines);
    keepServed (a, served);
    return a;
}

HttpClient::Answer WebBrowser::send (const std::string& path, const std::string& body, const std::string& method,
                                     std::vector<std::string> lines)
{
    if (! cookie.empty())
        lines.push_back ("Cookie: " + cookie);
    lines.insert (lines.end(), headers.begin(), headers.end());
    // The root already ends in a slash, so the path's own is dropped; an empty path would throw.
    auto a = root.withHeaders (lines).postRaw (path.substr (1), body, method);
    const auto set = header (a, "set-cookie");
    if (! set.empty())
        cookie = set.substr (0, set.find (';'));
    return a;
}

} // namespace kalmora::server
