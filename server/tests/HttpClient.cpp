/*
 * Sends each request through a fresh libcurl handle and blocks until the reply is in. Form fields
 * are encoded first and then take the same path as a raw body: the handle is set up, two callbacks
 * fill the answer's body and headers while the transfer runs, and the status is read before the
 * handle is freed. A failed transfer throws, whereas an HTTP error status comes back as an
 * ordinary answer.
 */
#include "HttpClient.h"

#include <curl/curl.h>
#include <cctype>
#include <stdexcept>

namespace kalmora::server
{

namespace
{
    // libcurl calls this for each piece it receives, so the text is appended. Returning any number
    // but the byte count given would make it abort the transfer.
    size_t collect (char* data, size_t size, size_t count, void* target)
    {
        static_cast<std::string*> (target)->append (data, size * count);
        return size * count;
    }

    // Called once per header line; the status line "HTTP/1.1 200 OK" has no colon and is passed
    // over. "Content-Type: text/plain" is stored as "content-type" with the value "text/plain".
    size_t collectHeader (char* data, size_t size, size_t count, void* target)
    {
        const std::string line (data, size * count);
        const auto colon = line.find (':');
        if (colon != std::string::npos)
        {
            auto name = line.substr (0, colon);
            for (auto& ch : name)
                ch = (char) std::tolower ((unsigned char) ch);
            auto value = line.substr (colon + 1);
            const auto first = value.find_first_not_of (" \t");
            const auto last = value.find_last_not_of (" \t\r\n");
            (*static_cast<std::map<std::string, std::string>*> (target))[name]
                = first == std::string::npos ? std::string() : value.substr (first, last - first + 1);
        }
        return size * count;
    }

    struct CurlGlobal
    {
        CurlGlobal() { curl_global_init (CURL_GLOBAL_DEFAULT); }
    };
}

HttpClient::HttpClient (std::string base, std::string source)
    : baseUrl (std::move (base)), sourceAddress (std::move (source))
{
    // A function-local static runs curl_global_init once, when the first client is built and so
    // before any handle exists.
    static CurlGlobal global;
}

std::string HttpClient::encode (const Fields& fields)
{
    std::string body;
    for (const auto& [name, value] : fields)
    {
        if (! body.empty())
            body += '&';
        // Escaping keeps separators inside a value apart from real ones: "a b&c" becomes
        // "a%20b%26c".
        char* n = curl_easy_escape (nullptr, name.data(), (int) name.size());
        char* v = curl_easy_escape (nullptr, value.data(), (int) value.size());
        body += n;
        body += '=';
        body += v;
        curl_free (n);
        curl_free (v);
    }
    return body;
}

HttpClient HttpClient::withHeaders (std::vector<std::string> lines) const
{
    auto copy = *this;
    copy.extraHeaders = std::move (lines);
    return copy;
}

HttpClient::Answer HttpClient::post (const std::string& endpoint, const Fields& fields) const
{
    return postRaw (endpoint, encode (fields));
}

HttpClient::Answer HttpClient::postRaw (const std::string& endpoint, const std::string& body,
                                        const std::string& method) const
{
    CURL* curl = curl_easy_init();
    if (curl == nullptr)
        throw std::runtime_error ("curl_easy_init failed");
    Answer answer;
    const auto url = baseUrl + endpoint;
    curl_easy_setopt (curl, CURLOPT_URL, url.c_str());
    if (method == "POST")
    {
        // libcurl keeps only this pointer, so the body must stay alive until the transfer ends.
        // The explicit size lets it hold zero bytes.
        curl_easy_setopt (curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt (curl, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) body.size());
    }
    else
    {
        // Other methods are sent without the body argument.
        curl_easy_setopt (curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* headers = curl_slist_append (nullptr, "Content-Type: application/x-www-form-urlencoded");
    for (const auto& line : extraHeaders)
        headers = curl_slist_append (headers, line.c_str());
    curl_easy_setopt (curl, CURLOPT_HTTPHEADER, headers);
    if (! sourceAddress.empty())
        curl_easy_setopt (curl, CURLOPT_INTERFACE, sourceAddress.c_str());
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt (curl, CURLOPT_TIMEOUT, 60L);
    // Bypasses any proxy named in the environment.
    curl_easy_setopt (curl, CURLOPT_NOPROXY, "*");
    const auto rc = curl_easy_perform (curl);
    curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all (headers);
    curl_easy_cleanup (curl);
    // Thrown only after the list and the handle are freed.
    if (rc != CURLE_OK)
        throw std::runtime_error (std::string ("HTTP request failed: ") + curl_easy_strerror (rc));
    return answer;
}

} // namespace kalmora::server
