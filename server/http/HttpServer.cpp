#include "server/http/HttpServer.h"

#include "server/http/AccessLog.h"
#include "server/http/ClientAddress.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace kalmora::server
{

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace net = boost::asio;
using tcp = boost::asio::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

//==============================================================================
struct HttpServer::Shared
{
    Shared (unsigned threads, Limits l, Handler h, AccessLog& a)
        : contexts (makeContexts (threads)),
          acceptor (std::make_unique<tcp::acceptor> (*contexts.front())),
          acceptRetry (std::make_unique<net::steady_timer> (*contexts.front())),
          limits (l),
          handler (std::move (h)),
          log (a)
    {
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

    std::vector<std::unique_ptr<net::io_context>> contexts;
    std::vector<net::executor_work_guard<net::io_context::executor_type>> guards;
    size_t next = 0;
    std::unique_ptr<tcp::acceptor> acceptor;
    /** Like the acceptor, it belongs to the first loop and goes before the loops do. */
    std::unique_ptr<net::steady_timer> acceptRetry;
    std::chrono::milliseconds acceptBackoff { 0 };
    Limits limits;
    Handler handler;
    AccessLog& log;
    Observer observer;
    std::atomic<bool> draining { false };

    // Every open connection, oldest first, and how many each address holds.
    std::mutex registryLock;
    std::condition_variable allClosed;
    /** Raw pointers: a session removes itself in its destructor, under this lock, so every one listed is alive
        while the lock is held. No shared pointer to a session may be released under the lock. */
    std::list<Session*> sessions;
    std::unordered_map<std::string, unsigned> perAddress;
    std::atomic<unsigned long long> refusedOverAddressLimit { 0 }, closedToMakeRoom { 0 }, refusedAtCap { 0 },
        acceptFailures { 0 };
};

//==============================================================================
class HttpServer::Session : public std::enable_shared_from_this<HttpServer::Session>
{
public:
    /** `fresh`: waiting for the first request; `idle`: waiting for the next one after an answer. */
    enum class Phase { fresh, idle, header, body, busy, writing };

    Session (tcp::socket&& socket, std::shared_ptr<Shared> s, net::ip::address peer, std::string peerText)
        : stream (std::move (socket)), shared (std::move (s)), peerAddress (peer), address (std::move (peerText)),
          clientAddress (address)
    {
    }

    ~Session()
    {
        std::lock_guard<std::mutex> guard (shared->registryLock);
        shared->sessions.erase (entry);
        if (auto held = shared->perAddress.find (address); held != shared->perAddress.end() && --held->second == 0)
            shared->perAddress.erase (held);
        if (shared->sessions.empty())
            shared->allClosed.notify_all();
    }

    void run()
    {
        net::dispatch (stream.get_executor(), [self = shared_from_this()] { self->waitForRequest(); });
    }

    /** From any thread: closes the connection if it is still waiting for a request (or, with `unfinishedToo`,
        for the rest of one). */
    void closeIfWaiting (bool unfinishedToo)
    {
        net::post (stream.get_executor(), [self = shared_from_this(), unfinishedToo] {
            const auto p = self->phase.load();
            if (p == Phase::fresh || p == Phase::idle || (unfinishedToo && (p == Phase::header || p == Phase::body)))
                self->close();
        });
    }

    Phase currentPhase() const { return phase.load(); }
    /** When the phase began, or for a body when its last bytes came. */
    SteadyClock::time_point phaseSince() const { return SteadyClock::time_point (SteadyClock::duration (since.load())); }
    /** True the first time only, so one connection is never picked twice to make room. */
    bool pickToClose() { return ! picked.exchange (true); }

    bool isPicked() const { return picked.load(); }

    std::list<Session*>::iterator entry;

private:
    beast::tcp_stream stream;
    std::shared_ptr<Shared> shared;
    const net::ip::address peerAddress;
    /** The peer as text (the registry counts connections by it), and the client of the current request. */
    const std::string address;
    std::string clientAddress;
    std::atomic<Phase> phase { Phase::fresh };
    bool answeredOne = false;
    std::atomic<SteadyClock::duration::rep> since { SteadyClock::now().time_since_epoch().count() };
    std::atomic<bool> picked { false };
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    SteadyClock::time_point started, bodyStarted;
    std::size_t bodyBytes = 0;
    /** Read from the header alone, before the body: fields of a chunked body's trailer are never believed. */
    Request pending;
    bool keepAliveAsked = false;
    http::response<http::empty_body> continueAnswer { http::status::continue_, 11 };
    std::shared_ptr<http::response<http::string_body>> answer;

    void setPhase (Phase p)
    {
        phase = p;
        since = SteadyClock::now().time_since_epoch().count();
    }

    /** Extra time for a transfer of this many bytes at the slowest rate allowed. */
    std::chrono::seconds allowanceFor (std::size_t bytes) const
    {
        return shared->limits.requestTimeout
             + std::chrono::seconds (bytes / std::max<std::size_t> (1, shared->limits.minBytesPerSecond));
    }

    void waitForRequest()
    {
        if (shared->draining)
            return close();
        setPhase (answeredOne ? Phase::idle : Phase::fresh);
        // A pipelined request may already be here.
        if (buffer.size() > 0)
            return readHeader();
        stream.expires_after (shared->limits.idleTimeout);
        stream.async_read_some (buffer.prepare (4096), [self = shared_from_this()] (beast::error_code ec, std::size_t n) {
            self->buffer.commit (n);
            if (ec)
                return self->close();
            self->readHeader();
        });
    }

    void readHeader()
    {
        setPhase (Phase::header);
        clientAddress = address;
        parser.emplace();
        parser->header_limit ((std::uint32_t) shared->limits.maxHeaderBytes);
        parser->body_limit (shared->limits.maxBodyBytes);
        stream.expires_after (shared->limits.requestTimeout);
        http::async_read_header (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t) {
            self->onHeader (ec);
        });
    }

    void onHeader (beast::error_code ec)
    {
        started = SteadyClock::now();
        if (ec == http::error::end_of_stream || ec == beast::error::timeout || ec == net::error::eof
            || ec == net::error::connection_reset || ec == net::error::operation_aborted)
            return close();
        if (ec == http::error::header_limit)
            return respond ({ 431, "Request headers too large" }, false);
        // The parser checks an announced length against the body limit with the header.
        if (ec == http::error::body_limit)
            return respond ({ 413, "Request too large" }, false);
        if (ec)
            return respond ({ 400, "Bad request" }, false);

        const auto& header = parser->get();
        if (const auto length = parser->content_length(); length && *length > shared->limits.maxBodyBytes)
            return respond ({ 413, "Request too large" }, false);
        // Chunked, once, is the only transfer coding read here; a body in any other could not be told from the
        // next request.
        const auto codings = header.equal_range (http::field::transfer_encoding);
        if (codings.first != codings.second
            && (std::next (codings.first) != codings.second || ! beast::iequals (codings.first->value(), "chunked")))
            return respond ({ 400, "Bad request" }, false);
        if (! readHeaderFields())
            return respond ({ 400, "Bad request" }, false);

        // curl waits for this before it sends a large body.
        if (beast::iequals (header[http::field::expect], "100-continue"))
        {
            continueAnswer.version (header.version());
            stream.expires_after (shared->limits.requestTimeout);
            http::async_write (stream, continueAnswer, [self = shared_from_this()] (beast::error_code e, std::size_t) {
                if (e)
                    return self->close();
                self->readBody();
            });
            return;
        }
        readBody();
    }

    /** The request as far as its header tells; false when a forwarded address cannot be read. */
    bool readHeaderFields()
    {
        const auto& message = parser->get();
        pending = {};
        pending.method = std::string (message.method_string());
        // A HEAD request is answered as a GET without the body.
        if (message.method() == http::verb::head)
            pending.method = "GET";
        pending.target = std::string (message.target());
        // Several X-Forwarded-For lines count as one list, in order.
        std::optional<std::string> forwardedFor;
        pending.fromWebPage = message.find (http::field::origin) != message.end();
        pending.ifNoneMatch = std::string (message[http::field::if_none_match]);
        pending.cookie = std::string (message[http::field::cookie]);
        pending.origin = std::string (message[http::field::origin]);
        pending.referer = std::string (message[http::field::referer]);
        pending.host = std::string (message[http::field::host]);
        for (const auto& field : message)
        {
            const auto name = field.name_string();
            if (beast::iequals (name, "X-Forwarded-For"))
                forwardedFor = (forwardedFor ? *forwardedFor + ", " : std::string()) + std::string (field.value());
            else if (name.size() > 10 && beast::iequals (name.substr (0, 10), "Sec-Fetch-"))
                pending.fromWebPage = true;
        }
        keepAliveAsked = message.keep_alive();
        const auto client = ClientAddress::resolve (peerAddress, forwardedFor ? std::optional<std::string_view> (*forwardedFor)
                                                                              : std::nullopt,
                                                    shared->limits.trustedProxies);
        if (! client)
            return false;
        clientAddress = client->to_string();
        pending.address = clientAddress;
        return true;
    }

    void readBody()
    {
        setPhase (Phase::body);
        bodyStarted = SteadyClock::now();
        bodyBytes = 0;
        readMoreBody();
    }

    void readMoreBody()
    {
        if (parser->is_done())
            return onBody ({});
        // Not one deadline for the whole body but a minimum rate: a slow upload that keeps moving finishes. Bytes
        // sent early buy no silence: a body that stops is closed a request time after its last bytes.
        stream.expires_at (std::min (SteadyClock::now() + shared->limits.requestTimeout, bodyStarted + allowanceFor (bodyBytes)));
        http::async_read_some (stream, buffer, *parser, [self = shared_from_this()] (beast::error_code ec, std::size_t n) {
            self->bodyBytes += n;
            if (n > 0)
                self->since = SteadyClock::now().time_since_epoch().count();
            if (ec)
                return self->onBody (ec);
            self->readMoreBody();
        });
    }

    void onBody (beast::error_code ec)
    {
        if (ec == http::error::body_limit)
            return respond ({ 413, "Request too large" }, false);
        if (ec)
            return close();

        auto request = std::move (pending);
        request.body = std::move (parser->get().body());

        // The handler may answer from another thread; the reply comes back to this connection's loop.
        auto reply = [self = shared_from_this()] (Answer a) {
            net::post (self->stream.get_executor(), [self, a = std::move (a)]() mutable {
                self->respond (std::move (a), self->keepAliveAsked);
            });
        };
        setPhase (Phase::busy);
        stream.expires_never();
        shared->handler (std::move (request), std::move (reply));
    }

    void respond (Answer a, bool keepAlive)
    {
        setPhase (Phase::writing);
        // After a drain began, each connection closes once its answer is out.
        keepAlive = keepAlive && ! shared->draining;
        const auto version = parser && parser->is_header_done() ? parser->get().version() : 11;
        answer = std::make_shared<http::response<http::string_body>> (static_cast<http::status> (a.status), version);
        answer->set (http::field::server, "kalmora-server");
        answer->set (http::field::content_type, a.contentType);
        for (const auto& [name, value] : a.headers)
            answer->set (name, value);
        answer->keep_alive (keepAlive);
        answer->body() = std::move (a.text);
        answer->prepare_payload();
        // HEAD: the header of the GET answer, its Content-Length included, and no body.
        if (parser && parser->is_header_done() && parser->get().method() == http::verb::head)
            answer->body().clear();

        const auto took = std::chrono::duration_cast<std::chrono::microseconds> (SteadyClock::now() - started);
        std::string_view target = parser && parser->is_header_done() ? parser->get().target() : "-";
        if (shared->log.isEnabled())
        {
            std::string_view method = parser && parser->is_header_done() ? parser->get().method_string() : "-";
            shared->log.write (clientAddress, method, target, a.status, answer->body().size(), took.count());
        }
        if (shared->observer)
            shared->observer (target, a.status, took);

        stream.expires_after (allowanceFor (answer->body().size()));
        http::async_write (stream, *answer, [self = shared_from_this(), keepAlive] (beast::error_code ec, std::size_t) {
            if (ec || ! keepAlive)
                return self->close();
            self->answeredOne = true;
            self->waitForRequest();
        });
    }

    void close()
    {
        beast::error_code ec;
        stream.socket().shutdown (tcp::socket::shutdown_send, ec);
        stream.close();
    }
};

//==============================================================================
namespace
{
    /** The open connection kept alive after an answer that waited longest for its next request or, failing
        that, the one that waited longest for anything: its first request, the rest of a header, or the next
        bytes of a body. Not one picked already; called under the registry's lock. A connection just accepted
        has waited least, so a stream of new ones cannot push out a player whose request the server has not
        yet read. */
    template <typename Session>
    std::shared_ptr<Session> pickOldestWaiting (const std::list<Session*>& sessions)
    {
        Session* best = nullptr;
        int bestRank = 2;
        for (auto* s : sessions)
        {
            if (s->isPicked())
                continue;
            const auto phase = s->currentPhase();
            const int rank = phase == Session::Phase::idle ? 0
                           : phase == Session::Phase::fresh || phase == Session::Phase::header
                                     || phase == Session::Phase::body ? 1 : 2;
            if (rank < bestRank || (rank == bestRank && best != nullptr && s->phaseSince() < best->phaseSince()))
            {
                best = s;
                bestRank = rank;
            }
        }
        // A session whose last owner is gone is being destroyed; it frees its place by itself.
        auto chosen = bestRank < 2 ? best->weak_from_this().lock() : nullptr;
        if (chosen != nullptr)
            chosen->pickToClose();
        return chosen;
    }
}

HttpServer::Limits::Limits (const Settings& s, unsigned long fileLimit)
    : maxHeaderBytes (s.maxHeaderBytes),
      maxBodyBytes (s.maxBodyBytes),
      idleTimeout (s.idleTimeoutSeconds),
      requestTimeout (s.requestTimeoutSeconds),
      minBytesPerSecond (s.minBytesPerSecond),
      maxConnections (s.effectiveMaxConnections (fileLimit)),
      maxConnectionsPerAddress (s.effectiveMaxConnectionsPerAddress (fileLimit)),
      trustedProxies (s.trustedProxies)
{
}

HttpServer::HttpServer (const std::string& host, std::uint16_t port, Limits limits, Handler handler, AccessLog& log,
                        unsigned threadCount)
    : shared (std::make_shared<Shared> (threadCount, limits, std::move (handler), log))
{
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

void HttpServer::setObserver (Observer observer)
{
    shared->observer = std::move (observer);
}

void HttpServer::start()
{
    accept (shared);
    for (auto& c : shared->contexts)
        threads.emplace_back ([context = c.get()] { context->run(); });
}

void HttpServer::stopAccepting()
{
    if (shared->acceptor == nullptr)
        return;
    net::post (shared->acceptor->get_executor(), [s = shared] {
        boost::system::error_code ec;
        s->acceptor->close (ec);
        s->acceptRetry->cancel();
    });
}

bool HttpServer::drain (std::chrono::milliseconds grace)
{
    if (shared->contexts.empty())
        return true;
    shared->draining = true;
    stopAccepting();
    std::vector<std::shared_ptr<Session>> open;
    {
        std::lock_guard<std::mutex> guard (shared->registryLock);
        for (auto* s : shared->sessions)
            if (auto held = s->weak_from_this().lock())
                open.push_back (std::move (held));
    }
    for (auto& s : open)
        s->closeIfWaiting (false);
    open.clear();
    std::unique_lock<std::mutex> guard (shared->registryLock);
    return shared->allClosed.wait_for (guard, grace, [this] { return shared->sessions.empty(); });
}

void HttpServer::shutdown()
{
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
    shared->acceptRetry.reset();
    shared->guards.clear();
    auto contexts = std::move (shared->contexts);
    shared->contexts.clear();
    contexts.clear();
}

HttpServer::Usage HttpServer::usage() const
{
    Usage u;
    {
        std::lock_guard<std::mutex> guard (shared->registryLock);
        u.openConnections = (unsigned) shared->sessions.size();
    }
    u.refusedOverAddressLimit = shared->refusedOverAddressLimit;
    u.closedToMakeRoom = shared->closedToMakeRoom;
    u.refusedAtCap = shared->refusedAtCap;
    u.acceptFailures = shared->acceptFailures;
    return u;
}

void HttpServer::accept (std::shared_ptr<Shared> s)
{
    auto& acceptor = *s->acceptor;
    acceptor.async_accept (s->nextContext(), [s] (beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || s->acceptor == nullptr || ! s->acceptor->is_open())
            return;
        if (ec)
        {
            // Out of descriptors or memory: make room if a connection is only waiting, and try again after a
            // pause that grows, rather than spinning on the same failure.
            ++s->acceptFailures;
            std::shared_ptr<Session> victim;
            {
                std::lock_guard<std::mutex> guard (s->registryLock);
                victim = pickOldestWaiting (s->sessions);
            }
            if (victim != nullptr)
            {
                ++s->closedToMakeRoom;
                victim->closeIfWaiting (true);
            }
            using namespace std::chrono_literals;
            s->acceptBackoff = s->acceptBackoff.count() == 0 ? 10ms : std::min<std::chrono::milliseconds> (1000ms, s->acceptBackoff * 2);
            s->acceptRetry->expires_after (s->acceptBackoff);
            s->acceptRetry->async_wait ([s] (beast::error_code e) {
                if (! e)
                    accept (s);
            });
            return;
        }
        s->acceptBackoff = std::chrono::milliseconds (0);

        beast::error_code peerError;
        const auto endpoint = socket.remote_endpoint (peerError);
        const auto peer = AddressRange::unmapped (endpoint.address());
        const auto address = peerError ? std::string ("?") : peer.to_string();
        socket.set_option (tcp::no_delay (true), peerError);
        const bool isProxy = AddressRange::anyContains (s->limits.trustedProxies, peer);

        std::shared_ptr<Session> session, victim;
        bool refused = false;
        {
            std::lock_guard<std::mutex> guard (s->registryLock);
            const auto perAddressLimit = s->limits.maxConnectionsPerAddress;
            const auto held = s->perAddress.find (address);
            if (perAddressLimit != 0 && ! isProxy && held != s->perAddress.end() && held->second >= perAddressLimit)
            {
                ++s->refusedOverAddressLimit;
                refused = true;
            }
            else if (s->limits.maxConnections != 0 && s->sessions.size() >= s->limits.maxConnections
                     && (victim = pickOldestWaiting (s->sessions)) == nullptr)
            {
                ++s->refusedAtCap;
                refused = true;
            }
            else
            {
                ++s->perAddress[address];
                session = std::make_shared<Session> (std::move (socket), s, peer, address);
                session->entry = s->sessions.insert (s->sessions.end(), session.get());
            }
        }
        if (refused)
            socket.close (peerError);
        if (victim != nullptr)
        {
            ++s->closedToMakeRoom;
            victim->closeIfWaiting (true);
        }
        if (session != nullptr)
            session->run();
        accept (s);
    });
}

} // namespace kalmora::server
