/*
 * Runs one blocking HTTP exchange on a fresh curl handle and reports how far it got. perform sets
 * the handle up and points curl's callbacks at a Transfer on its own stack, which collects the
 * answer while curl_easy_perform runs. The header callback decides whether the answer's own head
 * has come, the write callback gathers the body under the size cap, and the progress callback lets
 * the caller stop. Afterwards perform combines curl's result with what they recorded.
 */
#include "net/HttpClient.h"

#include <curl/curl.h>

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>

//==============================================================================
struct HttpClient::Transfer
{
    // Held by reference, so the caller's options must outlive the exchange, which they do because
    // perform blocks.
    const Options& options;
    Response response;
    long headStatus = 0;        // of the head being read
    bool headHasLocation = false;
    CURL* handle = nullptr;

    static size_t write (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;

        // Tested before appending, so the body never passes the cap: with maxBytes 1000 and 900
        // bytes held, a chunk of 200 is refused whole and 900 remain.
        if (t.options.maxBytes != 0 && t.response.body.size() + bytes > t.options.maxBytes)
        {
            t.response.tooLarge = true;
            return 0; // makes curl stop with a write error
        }

        // A body whose length is announced gets its room at once: growing by doubling would
        // hold the old and the new buffer at the same time, and up to twice the size after.
        if (t.response.body.empty())
        {
            // Stays negative when the server announces no length; the body then grows as chunks
            // arrive.
            curl_off_t announced = -1;

            if (curl_easy_getinfo (t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) == CURLE_OK && announced > 0
                 && (t.options.maxBytes == 0 || (std::size_t) announced <= t.options.maxBytes))
                t.response.body.reserve ((std::size_t) announced);
        }

        t.response.body.append (data, bytes);
        return bytes;
    }

    // Heads come line by line; interim heads (1xx) and redirects that are followed are
    // not the answer, so only the end of the answer's own head counts.
    static size_t header (char* data, size_t size, size_t count, void* user)
    {
        auto& t = *static_cast<Transfer*> (user);
        const auto bytes = size * count;
        // curl's header data is not null-terminated, so it is copied into a string before the C
        // functions below read it.
        const std::string line (data, bytes);

        if (line.rfind ("HTTP/", 0) == 0)
        {
            // The status follows the first space: "HTTP/1.1 404 Not Found" gives 404. Each new
            // status line also forgets the previous head's Location.
            const auto space = line.find (' ');
            t.headStatus = space == std::string::npos ? 0 : std::strtol (line.c_str() + space + 1, nullptr, 10);
            t.headHasLocation = false;
        }
        else if (line.size() >= 9 && strncasecmp (line.c_str(), "location:", 9) == 0)
        {
            t.headHasLocation = true;
        }
        else if (line == "\r\n" || line == "\n")
        {
            // The blank line ends a head. For a followed 301 and then a 200, the first blank line
            // is skipped and the second sets headReceived. With maxRedirects 0 the 301 is itself
            // the answer and counts.
            const bool interim = t.headStatus >= 100 && t.headStatus < 200;
            const bool followed = t.options.maxRedirects > 0 && t.headHasLocation
                               && t.headStatus >= 300 && t.headStatus < 400 && t.headStatus != 304;

            if (! interim && ! followed)
                t.response.headReceived = true;
        }

        return bytes;
    }

    static int progress (void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
    {
        auto& t = *static_cast<Transfer*> (user);
        // Any non-zero value makes curl abort, so perform then reports received as false.
        return (t.options.shouldAbort && t.options.shouldAbort()) ? 1 : 0;
    }
};

namespace
{
    void initialiseCurlOnce()
    {
        // Several workers may make their first request at the same moment; call_once makes the
        // others wait until the global set-up is done.
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }

    struct CurlDeleter { void operator() (CURL* c) const { curl_easy_cleanup (c); } };
    struct SlistDeleter { void operator() (curl_slist* l) const { curl_slist_free_all (l); } };
}

//==============================================================================
bool HttpClient::isWebAddress (const std::string& address)
{
    auto startsWithNoCase = [&] (const char* prefix)
    {
        // The length test comes first, so an address shorter than the prefix is refused without
        // reading past its end.
        for (size_t i = 0; prefix[i] != 0; ++i)
            if (i >= address.size() || std::tolower ((unsigned char) address[i]) != prefix[i])
                return false;
        return true;
    };

    return startsWithNoCase ("http://") || startsWithNoCase ("https://");
}

std::string HttpClient::escapeFormValue (const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Worst case: every byte becomes three characters.
    out.reserve (text.size() * 3);

    for (const char ch : text)
    {
        const auto c = static_cast<unsigned char> (ch);
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                        || c == '_' || c == '-' || c == '.' || c == '*' || c == '!'
                        || c == '\'' || c == '(' || c == ')';
        if (plain)
        {
            out += (char) c;
        }
        else
        {
            // Works byte by byte, high half first: a space (0x20) becomes %20, and a two-byte
            // UTF-8 character becomes two escapes, é giving %C3%A9.
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }

    return out;
}

HttpClient::Response HttpClient::perform (const std::string& address, const Options& options)
{
    Transfer transfer { options, {} };

    // An early return hands back the default response: nothing received, status 0.
    if (! isWebAddress (address))
        return transfer.response;

    initialiseCurlOnce();
    std::unique_ptr<CURL, CurlDeleter> curl (curl_easy_init());

    if (curl == nullptr)
        return transfer.response;

    auto* c = curl.get();
    transfer.handle = c;
    curl_easy_setopt (c, CURLOPT_URL, address.c_str());
    // Keeps curl from using signals for time-outs, which are process-wide and unsuited to worker
    // threads.
    curl_easy_setopt (c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (c, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are chosen by the server, so the scheme limit has to be set for them as
    // well as for the first address.
    curl_easy_setopt (c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (c, CURLOPT_FOLLOWLOCATION, options.maxRedirects > 0 ? 1L : 0L);
    curl_easy_setopt (c, CURLOPT_MAXREDIRS, options.maxRedirects);
    curl_easy_setopt (c, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);

    // A server that stalls (under 100 bytes a second for as long as the connection
    // time-out) counts as gone, so no exchange can hang for ever.
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_LIMIT, 100L);
    // curl takes whole seconds and treats 0 as no limit: 10000 ms gives 10, while 500 ms would
    // give 0 and is raised to 1.
    curl_easy_setopt (c, CURLOPT_LOW_SPEED_TIME, std::max (1L, options.connectTimeoutMs / 1000));

    if (options.totalTimeoutMs > 0)
        curl_easy_setopt (c, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);

    curl_easy_setopt (c, CURLOPT_WRITEFUNCTION, &Transfer::write);
    curl_easy_setopt (c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (c, CURLOPT_HEADERFUNCTION, &Transfer::header);
    curl_easy_setopt (c, CURLOPT_HEADERDATA, &transfer);

    if (options.shouldAbort)
    {
        curl_easy_setopt (c, CURLOPT_XFERINFOFUNCTION, &Transfer::progress);
        curl_easy_setopt (c, CURLOPT_XFERINFODATA, &transfer);
        // curl leaves progress reports off by default; without this line shouldAbort would not be
        // polled.
        curl_easy_setopt (c, CURLOPT_NOPROGRESS, 0L);
    }

    // curl keeps only a pointer to the list, so it must stay alive until the exchange is over.
    std::unique_ptr<curl_slist, SlistDeleter> headers;

    if (options.post)
    {
        const auto length = "Content-length: " + std::to_string (options.body.size());
        curl_slist* list = nullptr;
        list = curl_slist_append (list, "Content-Type: application/x-www-form-urlencoded");
        list = curl_slist_append (list, length.c_str());
        list = curl_slist_append (list, "Expect:"); // no second round trip for large bodies
        headers.reset (list);

        curl_easy_setopt (c, CURLOPT_POST, 1L);
        // The body is not copied by curl either; it stays in the caller's options. The explicit
        // size below lets it contain zero bytes.
        curl_easy_setopt (c, CURLOPT_POSTFIELDS, options.body.c_str());
        curl_easy_setopt (c, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t) options.body.size());
        curl_easy_setopt (c, CURLOPT_HTTPHEADER, headers.get());
    }
    else
    {
        curl_easy_setopt (c, CURLOPT_HTTPGET, 1L);
    }

    const auto result = curl_easy_perform (c);

    long status = 0;
    curl_easy_getinfo (c, CURLINFO_RESPONSE_CODE, &status);
    transfer.response.statusCode = status;
    // Says only that the transfer completed: a 404 with its whole body counts as received.
    transfer.response.received = (result == CURLE_OK);

    // Without the answer's head, stray bytes mean nothing. With it, the partial body is kept for
    // callers that can use one.
    if (! transfer.response.received && ! transfer.response.headReceived)
        transfer.response.body.clear();

    // A member of a local is not moved implicitly, so without std::move the whole body would be
    // copied.
    return std::move (transfer.response);
}
