#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class AccessLog;

/** HTTP/1.1 on Boost.Beast with header and body limits, time-outs and "Expect: 100-continue";
    hands each complete request to one handler, which answers once, from any thread. */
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
    HttpServer (boost::asio::io_context& context, const std::string& host, std::uint16_t port, Limits limits,
                Handler handler, AccessLog& log);
    ~HttpServer();

    std::uint16_t port() const;

    /** Starts accepting; the io_context's threads do the work. */
    void start();

    /** Stops accepting; connections already open finish their current exchange. */
    void stop();

private:
    //==============================================================================
    class Session;
    struct Shared;

    std::shared_ptr<Shared> shared;

    static void accept (std::shared_ptr<Shared> shared);
};
