#pragma once

#include "HttpClient.h"
#include "TestServer.h"

#include <regex>
#include <string>
#include <vector>

namespace kalmora::server
{

/** A browser as far as the server can tell: one cookie jar, forms posted with their token from this site, from a
    loopback address of its own if given. */
class WebBrowser
{
public:
    explicit WebBrowser (const TestServer& server, std::string sourceAddress = {});
    /** A browser on the server at `rootUrl` ("http://127.0.0.1:PORT/") whose forms come from `origin`. */
    WebBrowser (const std::string& rootUrl, std::string origin, std::string sourceAddress = {});

    /** Keeps the page's form token, if it has one, and the signed field of a guess form. */
    HttpClient::Answer get (const std::string& path);

    /** Posts a form as its page would, with the page's token and the last guess form's signed field unless the fields
        say otherwise; keeps the answer's signed field, as the page it shows would post it next. */
    HttpClient::Answer post (const std::string& path, HttpClient::Fields fields, std::vector<std::string> headers = {});

    /** Where the server's pages are: its public address if it has one. */
    const std::string& origin() const { return siteOrigin; }

    std::string cookie, formToken;
    /** The signed field of the last guess form the server sent ("served"). */
    std::string served;
    /** Header lines sent with every request (an X-Forwarded-For, a Host). */
    std::vector<std::string> headers;

private:
    HttpClient root;
    std::string siteOrigin;

    HttpClient::Answer send (const std::string& path, const std::string& body, const std::string& method,
                             std::vector<std::string> headers);
};

/** A header of an answer, or "". */
std::string header (const HttpClient::Answer& answer, const std::string& name);

/** "http://127.0.0.1:PORT/" */
std::string rootOf (const TestServer& server);

} // namespace kalmora::server
