#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class AccessLog;

/** HTTP/1.1 on Boost.Beast with header and body limits, time-outs and "Expect: 100-continue";
    hands each complete request to one handler, which answers once, from any thread.
    Each network thread runs an event loop of its own and keeps the connections it was given,
    so a request never wakes another thread. */
class HttpServer
{
public:
    //==============================================================================
    struct Limits
    {
        std::size_t maxHeaderBytes = 8192;
        std::size_t maxBodyBytes = 4u << 20;
        std::chrono::seconds timeout { 10 };
    };

    struct Request
    {
        std::string method;
        std::string target;
        std::string body;
        std::string address;
    };

    struct Answer
    {
        int status = 200;
        std::string text;
    };

    using Reply = std::function<void (Answer)>;
    using Handler = std::function<void (Request&&, Reply)>;

    /** Binds at once (port 0 picks a free one); throws boost::system::system_error if it cannot. */
    HttpServer (const std::string& host, std::uint16_t port, Limits limits, Handler handler, AccessLog& log,
                unsigned threads);
    ~HttpServer();

    std::uint16_t port() const;

    /** Starts the network threads and accepting. */
    void start();

    /** Stops accepting; connections keep being served until shutdown. */
    void stopAccepting();

    /** Stops the event loops after the handlers running now, and joins the threads. */
    void shutdown();

private:
    //==============================================================================
    class Session;
    struct Shared;

    std::shared_ptr<Shared> shared;
    std::vector<std::thread> threads;

    static void accept (std::shared_ptr<Shared> shared);
};
