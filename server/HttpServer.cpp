/*
 * Serves HTTP on several event loops with one thread each. The acceptor lives on the first loop
 * and hands new connections to the loops in turn; a connection then stays on its loop, so its
 * state needs no locks. A session reads a header, then the body, calls the handler, writes the
 * answer and starts over while the connection is kept alive. Callbacks hold a shared pointer to
 * their session, which keeps it alive while an operation is pending. Shutdown has to stop and join
 * the threads before it destroys the loops.
 */
#include "server/HttpServer.h"

#include "server/AccessLog.h"

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>

#include <optional>

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;

//==============================================================================
struct HttpServer::Shared
{
    Shared (unsigned threads, Limits l, Handler h, AccessLog& a)
        : contexts (makeContexts (threads)),
          acceptor (std::make_unique<tcp::acceptor> (*contexts.front())),
          limits (l),
          handler (std::move (h)),
          log (a)
    {
        // A loop without work would return from run and end its thread; the guards keep idle loops
        // waiting for connections.
        for (auto& c : contexts)
            guards.push_back (net::make_work_guard (*c));
    }

    static std::vector<std::unique_ptr<net::io_context>> makeContexts (unsigned n)
    {
        std::vector<std::unique_ptr<net::io_context>> result;
        for (unsigned i = 0; i < std::max (1u, n); ++i)
            result.push_back (std::make_unique<net::io_context> (1));   // one thread each: no locking inside
        return result;
    }

    /** The loop that gets the next connection, in turn. */
    net::io_context& nextContext() { return *contexts[next++ % contexts.size()]; }

    // Declared before the guards and the acceptor, which refer to these loops, so that it is
    // constructed first and destroyed last.
    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    // Needs no atomic: it is used by accept, which runs once before the threads start and
    // afterwards on the acceptor's loop.
    size_t next = 0;
    std::unique_ptr<tcp::acceptor> acceptor;
    Limits limits;
    Handler handler;
    AccessLog& log;
};

//==============================================================================
class HttpServer::Session : public std::enable_shared_from_this<HttpServer::Session>
{
public:
    Session (tcp::socket&& socket, std::shared_ptr<Shared> s) : stream (std::move (socket)), shared (std::move (s))
    {
        boost::system::error_code ec;
        // The peer may already have gone; the error code form avoids an exception and the address
        // becomes "?".
        const auto peer = stream.socket().remote_endpoint (ec);
        address = ec ? std::string ("?") : peer.address().to_string();
    }

    // Separate from the constructor because shared_from_this needs an owning shared_ptr. The
    // dispatch moves the work from the acceptor's loop to the connection's own.
    void run()
    {
        net::dispatch (stream.get_executor(), [self = shared_from_this()] { self->readHeader(); });
    }

private:
    beast::tcp_stream stream;
    std::shared_ptr<Shared> shared;
    std::string address;
    // Kept between requests, since a read may already have fetched the start of the next one.
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::chrono::steady_clock::time_point started;
    // A member because async_write uses the message until the write has finished; the same goes
    // for the answer below.
    http::response<http::empty_body> continueAnswer { http::status::continue_, 11 };
    std::shared_ptr<http::response<http::string_body>> answer;

    void readHeader()
    {
        // A parser handles a single message, so each request gets a new one with its limits set
        // again.
        parser.emplace();
        parser->header_limit ((std::uint32_t) shared->limits.maxHeaderBytes);
        parser->body_limit (shared->limits.maxBodyBytes);
        stream.expires_after (shared->limits.timeout);
        http::async_read_header (stream, buffer, *parser,
                                 [self = shared_from_this()] (beast::error_code ec, std::size_t) {
                                     self->onHeader (ec);
                                 });
    }

    void onHeader (beast::error_code ec)
    {
        // Taken once the header is in, so idle time on a kept-alive connection does not count as
        // request time. It comes before the error checks because respond uses it for them too.
        started = std::chrono::steady_clock::now();
        // The client left or stayed silent too long, so there is nobody to answer.
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof
            || ec == net::error::connection_reset)
            return close();
        if (ec == http::error::header_limit)
            return respond ({ 431, "Request headers too large" }, false);
        // The parser checks an announced length against the body limit with the header.
        if (ec == http::error::body_limit)
            return respond ({ 413, "Request too large" }, false);
        if (ec)
            return respond ({ 400, "Bad request" }, false);

        const auto& header = parser->get();
        // Refuses an oversized body before the client is told to continue and sends it.
        if (const auto length = parser->content_length(); length && *length > shared->limits.maxBodyBytes)
            return respond ({ 413, "Request too large" }, false);

        // curl waits for this before it sends a large body.
        if (beast::iequals (header[http::field::expect], "100-continue"))
        {
            continueAnswer.version (header.version());
            http::async_write (stream, continueAnswer, [self = shared_from_this()] (beast::error_code e, std::size_t) {
                if (e)
                    return self->close();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    void readBody()
    {
        // The deadline set for the header covers the body too.
        http::async_read (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t) {
            self->onBody (ec);
        });
    }

    void onBody (beast::error_code ec)
    {
        // A chunked body announces no length, so its size can exceed the limit as late as here.
        if (ec == http::error::body_limit)
            return respond ({ 413, "Request too large" }, false);
        if (ec)
            return close();

        auto& message = parser->get();
        Request request;
        request.method = std::string (message.method_string());
        request.target = std::string (message.target());
        // Moves out the body alone. The header stays in the parser, where the reply and the access
        // log read it later.
        request.body = std::move (message.body());
        request.address = address;

        // The handler may answer from another thread; the reply comes back to this connection's strand.
        auto reply = [self = shared_from_this()] (Answer a) {
            net::post (self->stream.get_executor(), [self, a = std::move (a)]() mutable {
                self->respond (std::move (a), self->parser->get().keep_alive());
            });
        };
        // The handler may take longer than the network timeout, for example while queued for
        // hashing. The answer sets a new deadline in respond.
        stream.expires_never();
        shared->handler (std::move (request), std::move (reply));
    }

    void respond (Answer a, bool keepAlive)
    {
        // After a broken header there is no version to echo, so 11, meaning HTTP/1.1, is used.
        const auto version = parser && parser->is_header_done() ? parser->get().version() : 11;
        answer = std::make_shared<http::response<http::string_body>> (
            static_cast<http::status> (a.status), version);
        answer->set (http::field::server, "kalmora-server");
        answer->set (http::field::content_type, "text/plain; charset=utf-8");
        answer->keep_alive (keepAlive);
        answer->body() = std::move (a.text);
        // Sets the content length from the body, so it must follow the line that fills it.
        answer->prepare_payload();

        if (shared->log.isEnabled())
        {
            const auto micros = std::chrono::duration_cast<std::chrono::microseconds> (
                                    std::chrono::steady_clock::now() - started)
                                    .count();
            std::string_view method = parser && parser->is_header_done() ? parser->get().method_string() : "-";
            std::string_view target = parser && parser->is_header_done() ? parser->get().target() : "-";
            shared->log.write (address, method, target, a.status, answer->body().size(), micros);
        }

        stream.expires_after (shared->limits.timeout);
        http::async_write (stream, *answer, [self = shared_from_this(), keepAlive] (beast::error_code ec, std::size_t) {
            // A kept-alive connection goes back to waiting for the next header; otherwise the
            // session ends when its last callback is released.
            if (ec || ! keepAlive)
                return self->close();
            self->readHeader();
        });
    }

    void close()
    {
        beast::error_code ec;
        // Ends the sending side before closing. Errors are ignored, as the peer may already be
        // gone.
        stream.socket().shutdown (tcp::socket::shutdown_send, ec);
        stream.close();
    }
};

//==============================================================================
HttpServer::HttpServer (const std::string& host, std::uint16_t port, Limits limits, Handler handler, AccessLog& log,
                        unsigned threadCount)
    : shared (std::make_shared<Shared> (threadCount, limits, std::move (handler), log))
{
    // Binding happens in the constructor, so a malformed address or an occupied port throws before
    // a thread exists. Once it returns, port() can report the number, which matters when port 0
    // lets the system choose.
    const tcp::endpoint endpoint (net::ip::make_address (host), port);
    auto& acceptor = *shared->acceptor;
    acceptor.open (endpoint.protocol());
    acceptor.set_option (net::socket_base::reuse_address (true));
    acceptor.bind (endpoint);
    acceptor.listen (net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer()
{
    shutdown();
}

std::uint16_t HttpServer::port() const
{
    boost::system::error_code ec;
    return shared->acceptor != nullptr ? shared->acceptor->local_endpoint (ec).port() : 0;
}

void HttpServer::start()
{
    // The first accept is queued before the threads run, so it does not race with them.
    accept (shared);
    for (auto& c : shared->contexts)
        threads.emplace_back ([context = c.get()] { context->run(); });
}

void HttpServer::stopAccepting()
{
    if (shared->acceptor == nullptr)
        return;
    // The close is posted because the acceptor is used on its own loop's thread. Connections
    // already open carry on.
    net::post (shared->acceptor->get_executor(), [s = shared] {
        boost::system::error_code ec;
        s->acceptor->close (ec);
    });
}

void HttpServer::shutdown()
{
    // Empty loops mean an earlier call has finished, so the destructor may follow an explicit
    // shutdown.
    if (shared->contexts.empty())
        return;
    for (auto& c : shared->contexts)
        c->stop();
    for (auto& t : threads)
        t.join();
    threads.clear();

    // Pending handlers own their connections, and the connections own a share of this server:
    // destroying the loops (acceptor first, it belongs to one) closes every socket and ends the cycle.
    shared->acceptor.reset();
    shared->guards.clear();
    // Moved to a local first, so the shared list is already empty while the loops and their
    // pending sessions are destroyed.
    auto contexts = std::move (shared->contexts);
    shared->contexts.clear();
    contexts.clear();
}

void HttpServer::accept (std::shared_ptr<Shared> s)
{
    auto& acceptor = *s->acceptor;
    acceptor.async_accept (s->nextContext(), [s] (beast::error_code ec, tcp::socket socket) {
        // Ends the accept chain once the acceptor is closed or gone. Other errors concern one
        // connection and fall through to the next accept.
        if (ec == net::error::operation_aborted || s->acceptor == nullptr || ! s->acceptor->is_open())
            return;
        if (! ec)
        {
            // Sends small answers without waiting to fill a packet. A failure here is ignored and
            // the connection is served anyway.
            socket.set_option (tcp::no_delay (true), ec);
            std::make_shared<Session> (std::move (socket), s)->run();
        }
        accept (s);
    });
}
