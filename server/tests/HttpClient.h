#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace kalmora::server
{

/** A small blocking HTTP client over libcurl for the tests; can pick its own loopback source address. */
class HttpClient
{
public:
    struct Answer
    {
        long status = 0;
        std::string body;
        /** Header fields by lower-case name (the last one of a name). */
        std::map<std::string, std::string> headers;
    };

    using Fields = std::vector<std::pair<std::string, std::string>>;

    /** baseUrl like "http://127.0.0.1:1234/Kalmora/"; sourceAddress like "127.0.0.2" or empty. */
    explicit HttpClient (std::string baseUrl, std::string sourceAddress = {});

    /** POSTs the fields form-encoded (spaces as "%20"), as the game client does. */
    Answer post (const std::string& endpoint, const Fields& fields = {}) const;
    /** POSTs a body exactly as given. */
    Answer postRaw (const std::string& endpoint, const std::string& body, const std::string& method = "POST") const;

    static std::string encode (const Fields& fields);

    /** The address requests go to, as given. */
    const std::string& url() const { return baseUrl; }

    /** The same client sending these header lines ("Name: value") with every request too. */
    HttpClient withHeaders (std::vector<std::string> lines) const;

private:
    std::string baseUrl, sourceAddress;
    std::vector<std::string> extraHeaders;
};

} // namespace kalmora::server
