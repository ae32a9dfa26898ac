/*
 * Accepts loopback connections on one thread and serves each on another, which reads a single
 * request, records it, answers and closes. A request is recorded before its answer is held,
 * delayed or chosen, so a test can wait for it and still decide the reply. One mutex guards the
 * recorded requests, replies, socket list and thread list. `recorded` wakes tests that wait for
 * requests; `wakeUp` wakes connection threads when answers are released or the server stops. The
 * destructor has to end every such wait before it joins the threads.
 */
#include "tests/support/RecordingServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <sstream>

//==============================================================================
namespace
{
    std::string lowerCase (std::string s)
    {
        std::transform (s.begin(), s.end(), s.begin(), [] (unsigned char c) { return (char) std::tolower (c); });
        return s;
    }

    std::string trim (const std::string& s)
    {
        const auto first = s.find_first_not_of (" \t\r\n");
        const auto last = s.find_last_not_of (" \t\r\n");
        // A blank string has no first character to keep, so it comes back empty without using
        // `last`.
        return first == std::string::npos ? std::string() : s.substr (first, last - first + 1);
    }

    bool sendAll (int socket, const std::string& data)
    {
        size_t sent = 0;

        while (sent < data.size())
        {
            // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a client
            // that has hung up an error return here instead of a SIGPIPE that would end the test
            // process.
            const auto n = ::send (socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);

            if (n <= 0)
                return false;

            sent += (size_t) n;
        }

        return true;
    }

    const char* reasonFor (int status)
    {
        switch (status)
        {
            case 200: return "OK";
            case 404: return "Not Found";
            case 500: return "Internal Server Error";
            default:  return "Status";
        }
    }
}

//==============================================================================
std::string RecordingServer::Request::path() const
{
    // Without a '?' find returns npos, and substr then keeps the whole target.
    return target.substr (0, target.find ('?'));
}

std::string RecordingServer::Request::header (const std::string& name) const
{
    // serve stores the names in lower case, so lowering the asked name makes the lookup ignore
    // case. A missing header and an empty one both give "".
    const auto it = headers.find (lowerCase (name));
    return it == headers.end() ? std::string() : it->second;
}

std::vector<std::pair<std::string, std::string>> RecordingServer::Request::form() const
{
    std::vector<std::pair<std::string, std::string>> fields;

    if (body.empty())
        return fields;

    std::stringstream stream (body);
    std::string pair;

    while (std::getline (stream, pair, '&'))
    {
        const auto eq = pair.find ('=');
        // Splits at the first '=' only and decodes afterwards, so an encoded '=' or '&' stays
        // inside its field. "a=1&b" gives ("a", "1") and ("b", "").
        fields.emplace_back (percentDecode (pair.substr (0, eq)),
                             eq == std::string::npos ? std::string() : percentDecode (pair.substr (eq + 1)));
    }

    return fields;
}

// The first field of that name wins if it is repeated, and a missing field looks the same as an
// empty one.
std::string RecordingServer::Request::field (const std::string& name) const
{
    for (auto& [key, value] : form())
        if (key == name)
            return value;

    return {};
}

std::string RecordingServer::percentDecode (const std::string& text)
{
    std::string out;

    for (size_t i = 0; i < text.size(); ++i)
    {
        // Only a '%' with two hex digits after it is decoded: "Ada%20Lovelace" becomes "Ada
        // Lovelace", while "100%" and "%zz" stay as they are.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit ((unsigned char) text[i + 1])
            && std::isxdigit ((unsigned char) text[i + 2]))
        {
            out += (char) std::stoi (text.substr (i + 1, 2), nullptr, 16);
            i += 2;
        }
        else
        {
            out += text[i];
        }
    }

    return out;
}

//==============================================================================
RecordingServer::RecordingServer()
{
    listenSocket = ::socket (AF_INET, SOCK_STREAM, 0);
    int yes = 1;
    ::setsockopt (listenSocket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, so servers can run side by side; getsockname below
    // reads back which one it was.
    addr.sin_port = 0;
    ::bind (listenSocket, (sockaddr*) &addr, sizeof (addr));
    ::listen (listenSocket, 64);

    socklen_t length = sizeof (addr);
    ::getsockname (listenSocket, (sockaddr*) &addr, &length);
    listenPort = ntohs (addr.sin_port);

    // Started last, because acceptLoop uses the listening socket at once.
    acceptThread = std::thread ([this] { acceptLoop(); });
}

RecordingServer::~RecordingServer()
{
    {
        // Set under the lock so that a connection thread cannot test its wait condition, miss the
        // change and then sleep through the notification.
        std::lock_guard<std::mutex> sl (lock);
        stopping = true;
    }
    wakeUp.notify_all();
    ::shutdown (listenSocket, SHUT_RDWR);
    ::close (listenSocket);
    // The shutdown above ends a blocked accept. Once this thread has been joined, nothing adds
    // connections any more and the lists below are complete.
    acceptThread.join();

    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> sl (lock);
        // Ends any recv that is still waiting for a client.
        for (auto s : openSockets)
            ::shutdown (s, SHUT_RDWR);
        // The threads are moved out and joined without the lock, since serve needs it to finish;
        // joining while holding it would deadlock.
        threads.swap (connectionThreads);
    }

    for (auto& t : threads)
        t.join();
}

std::string RecordingServer::address() const
{
    return "http://127.0.0.1:" + std::to_string (listenPort);
}

void RecordingServer::setHandler (Handler newHandler)
{
    std::lock_guard<std::mutex> sl (lock);
    handler = std::move (newHandler);
}

void RecordingServer::setReply (const std::string& suffix, Reply reply)
{
    std::lock_guard<std::mutex> sl (lock);

    // A second reply for the same suffix replaces the first in its old place. The order matters
    // where suffixes overlap: replyFor takes the earliest match.
    for (auto& entry : fixedReplies)
        if (entry.first == suffix)
            return void (entry.second = reply);

    fixedReplies.emplace_back (suffix, reply);
}

void RecordingServer::holdAnswers()
{
    std::lock_guard<std::mutex> sl (lock);
    answersHeld = true;
}

void RecordingServer::releaseAnswers()
{
    {
        std::lock_guard<std::mutex> sl (lock);
        answersHeld = false;
    }
    wakeUp.notify_all();
}

std::vector<RecordingServer::Request> RecordingServer::requests() const
{
    std::lock_guard<std::mutex> sl (lock);
    return recordedRequests;
}

std::size_t RecordingServer::requestCount() const
{
    std::lock_guard<std::mutex> sl (lock);
    return recordedRequests.size();
}

void RecordingServer::clearRequests()
{
    std::lock_guard<std::mutex> sl (lock);
    recordedRequests.clear();
}

bool RecordingServer::waitForRequests (std::size_t n, int timeoutMs) const
{
    // Counts what is recorded since the last clearRequests, including requests that came before
    // this call. Returns false if the time runs out first.
    std::unique_lock<std::mutex> sl (lock);
    return recorded.wait_for (sl, std::chrono::milliseconds (timeoutMs),
                              [&] { return recordedRequests.size() >= n; });
}

//==============================================================================
void RecordingServer::acceptLoop()
{
    while (! stopping)
    {
        const int s = ::accept (listenSocket, nullptr, nullptr);

        if (s < 0)
        {
            if (stopping)
                break;
            continue;
        }

        std::lock_guard<std::mutex> sl (lock);
        openSockets.push_back (s);
        connectionThreads.emplace_back ([this, s] { serve (s); });
    }
}

// Compares the end of the path: for "/Kalmora/GetTriStats.php" and "GetTriStats.php" that is 24 -
// 15, so from character 9. The handler runs with the lock held, so it must not call methods of
// this server that take the lock.
RecordingServer::Reply RecordingServer::replyFor (const Request& request)
{
    std::lock_guard<std::mutex> sl (lock);
    const auto path = request.path();

    for (auto& [suffix, reply] : fixedReplies)
        if (path.size() >= suffix.size() && path.compare (path.size() - suffix.size(), suffix.size(), suffix) == 0)
            return reply;

    return handler ? handler (request) : Reply {};
}

void RecordingServer::serve (int s)
{
    std::string data;
    char buffer[65536];

    // Read the head.
    size_t headEnd;
    // The head can arrive in pieces, so all the data so far is searched for the blank line after
    // each read.
    while ((headEnd = data.find ("\r\n\r\n")) == std::string::npos)
    {
        const auto n = ::recv (s, buffer, sizeof (buffer), 0);
        if (n <= 0)
            return void (::close (s));
        data.append (buffer, (size_t) n);
    }

    Request request;
    std::stringstream head (data.substr (0, headEnd));
    std::string line;
    std::getline (head, line);
    {
        std::stringstream first (trim (line));
        std::string version;
        first >> request.method >> request.target >> version;
    }

    while (std::getline (head, line))
    {
        const auto colon = line.find (':');
        if (colon != std::string::npos)
            request.headers[lowerCase (trim (line.substr (0, colon)))] = trim (line.substr (colon + 1));
    }

    size_t contentLength = 0;
    if (auto cl = request.header ("content-length"); ! cl.empty())
        contentLength = (size_t) std::stoull (cl);

    // Skips the four characters of the blank line. The last read may already have brought some or
    // all of the body, and the loop fetches the rest; without a Content-Length it reads nothing
    // more.
    request.body = data.substr (headEnd + 4);
    while (request.body.size() < contentLength)
    {
        const auto n = ::recv (s, buffer, sizeof (buffer), 0);
        // A client that stops early still gets its request recorded, with the shorter body.
        if (n <= 0)
            break;
        request.body.append (buffer, (size_t) n);
    }

    {
        std::lock_guard<std::mutex> sl (lock);
        recordedRequests.push_back (request);
    }
    recorded.notify_all();

    {
        std::unique_lock<std::mutex> sl (lock);
        wakeUp.wait (sl, [this] { return ! answersHeld || stopping.load(); });
    }

    // Chosen only after the hold has ended, so a reply that the test sets while answers are held
    // still applies.
    const auto reply = replyFor (request);

    if (reply.delayMs > 0)
    {
        std::unique_lock<std::mutex> sl (lock);
        wakeUp.wait_for (sl, std::chrono::milliseconds (reply.delayMs), [this] { return stopping.load(); });
    }

    // With the body "succes", a cut after 3 sends "suc" under a Content-Length of 6. A cut at 6 or
    // more, or -1, sends everything and counts as no cut.
    const bool cut = reply.cutAfterBytes >= 0 && (size_t) reply.cutAfterBytes < reply.body.size();
    std::string response = "HTTP/1.1 " + std::to_string (reply.status) + " " + reasonFor (reply.status) + "\r\n"
                         + "Content-Type: " + reply.contentType + "\r\n"
                         + "Content-Length: " + std::to_string (reply.body.size()) + "\r\n"
                         + "Connection: close\r\n\r\n"
                         + (cut ? reply.body.substr (0, (size_t) reply.cutAfterBytes) : reply.body);
    sendAll (s, response);

    if (cut && reply.stallAtCut)
    {
        std::unique_lock<std::mutex> sl (lock);
        // Keeps the connection open and silent, so the client goes on waiting for the bytes it was
        // promised.
        wakeUp.wait (sl, [this] { return stopping.load(); });
    }

    std::lock_guard<std::mutex> sl (lock);
    // The socket leaves the list before it is closed, because the system may hand out a closed
    // descriptor's number again.
    openSockets.erase (std::remove (openSockets.begin(), openSockets.end(), s), openSockets.end());

    if (cut && ! reply.stallAtCut)
    {
        // Closing with a zero linger time resets the connection mid-body.
        const linger reset { 1, 0 };
        ::setsockopt (s, SOL_SOCKET, SO_LINGER, &reset, sizeof (reset));
    }
    else
    {
        ::shutdown (s, SHUT_WR);
    }

    ::close (s);
}
