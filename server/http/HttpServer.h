#pragma once

#include "server/settings/AddressRange.h"
#include "server/settings/Settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kalmora::server
{

class AccessLog;

/** HTTP/1.1 on Boost.Beast with header and body limits, time-outs and "Expect: 100-continue";
    hands each complete request to one handler, which answers once, from any thread.
    Each network thread runs an event loop of its own and keeps the connections it was given,
    so a request never wakes another thread. Open connections are capped, in all and per address:
    at the cap the connection idle for longest (or else the one whose header or body stopped longest ago)
    makes room. A body has a Content-Length or is chunked, and a trailer is never taken for headers. */
class HttpServer
{
public:
    //==============================================================================
    /** The settings' HTTP limits (their meaning and defaults are the settings'). */
    struct Limits
    {
        /** The limits for a process allowed this many open files. */
        Limits (const Settings& settings, unsigned long fileLimit);

        std::size_t maxHeaderBytes;
        std::size_t maxBodyBytes;
        std::chrono::seconds idleTimeout;
        std::chrono::seconds requestTimeout;
        std::size_t minBytesPerSecond;
        unsigned maxConnections;
        /** Not applied to trusted proxies, which carry many clients' connections. */
        unsigned maxConnectionsPerAddress;
        std::vector<AddressRange> trustedProxies;
    };

    struct Request
    {
        std::string method;
        std::string target;
        std::string body;
        /** The client's address: the peer's, or behind a trusted proxy the one it names. */
        std::string address;
        /** True when a browser sent it for a web page (Origin or Sec-Fetch-* headers), never the game client. */
        bool fromWebPage = false;
        /** The If-None-Match header, for answers that carry an ETag. */
        std::string ifNoneMatch;
        /** Headers the web pages check: their session cookie and where a form was sent from. */
        std::string cookie, origin, referer, host;
    };

    struct Answer
    {
        int status = 200;
        std::string text;
        std::string contentType = "text/plain; charset=utf-8";
        /** Further header lines, as name and value. */
        std::vector<std::pair<std::string, std::string>> headers = {};
    };

    /** Told of every answer: the request's target (or "-"), its status and the time since its header. */
    using Observer = std::function<void (std::string_view target, int status, std::chrono::microseconds took)>;

    /** Figures for the operator; counters only grow. */
    struct Usage
    {
        unsigned openConnections = 0;
        unsigned long long refusedOverAddressLimit = 0, closedToMakeRoom = 0, refusedAtCap = 0, acceptFailures = 0;
    };

    using Reply = std::function<void (Answer)>;
    using Handler = std::function<void (Request&&, Reply)>;

    /** Binds at once (port 0 picks a free one); throws boost::system::system_error if it cannot. */
    HttpServer (const std::string& host, std::uint16_t port, Limits limits, Handler handler, AccessLog& log,
                unsigned threads);
    ~HttpServer();

    std::uint16_t port() const;

    /** Call before start(). */
    void setObserver (Observer observer);

    /** Starts the network threads and accepting. */
    void start();

    /** Stops accepting; connections keep being served until shutdown. */
    void stopAccepting();

    /** Stops accepting, closes idle connections and every other one after its answer, and waits until all are
        closed or the grace time is over; true if all closed in time. */
    bool drain (std::chrono::milliseconds grace);

    /** Stops the event loops after the handlers running now, and joins the threads. */
    void shutdown();

    Usage usage() const;

private:
    //==============================================================================
    class Session;
    struct Shared;

    std::shared_ptr<Shared> shared;
    std::vector<std::thread> threads;

    static void accept (std::shared_ptr<Shared> shared);
};

} // namespace kalmora::server
