#pragma once

#include <cstddef>
#include <functional>
#include <string>

//==============================================================================
/** One blocking HTTP exchange through libcurl, for use on worker threads. */
class HttpClient
{
public:
    struct Options
    {
        bool post = false;
        std::string body;                       // sent as the form body when post is true
        long connectTimeoutMs = 10000;
        long maxRedirects = 5;
        long totalTimeoutMs = 0;                // 0: only the connection and stall limits apply
        std::size_t maxBytes = 0;               // 0: no cap on the answer's size
        std::function<bool()> shouldAbort;      // polled during the exchange
    };

    struct Response
    {
        bool received = false;                  // a whole response came back (whatever its status)
        bool headReceived = false;              // the answer's status line and headers came, even if its body broke off
        bool tooLarge = false;                  // the answer passed maxBytes and was cut off
        long statusCode = 0;                    // 0 when no HTTP status was received
        std::string body;                       // whole when received; what arrived when only the head did
    };

    /** Performs one exchange. Only http and https addresses are fetched. */
    static Response perform (const std::string& address, const Options& options);

    /** True for an address whose scheme is http or https (case-insensitive). */
    static bool isWebAddress (const std::string& address);

    /** Percent-escapes UTF-8 text: letters, digits and _-.*!'() stay, everything else is %XX. */
    static std::string escapeFormValue (const std::string& text);

private:
    struct Transfer;
};
