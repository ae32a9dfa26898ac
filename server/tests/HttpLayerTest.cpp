/*
 * Exercises the server's HTTP handling over real sockets: raw connections where exact bytes or
 * timing matter, the libcurl client where an ordinary request will do. Each test starts a server
 * of its own, and limits or timeouts under test are shrunk in its settings before it starts.
 * Answers are judged mostly by their status line, matched at position 0, and by a piece of the
 * body text.
 */
#include "RawConnection.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>


namespace kalmora::server
{

namespace
{
    std::uint16_t portOf (const TestServer& server)
    {
        const auto url = server.baseUrl();
        const auto colon = url.rfind (':');
        return (std::uint16_t) std::stoi (url.substr (colon + 1));
    }
}

//==============================================================================
TEST (HttpLayer, AnswersExpectContinueBeforeTheBody)
{
    TestServer server;
    RawConnection connection (portOf (server));
    const std::string body = "username=Anonymous";
    // The head announces 18 bytes but goes out alone. The body is held back until the interim
    // answer has been read, as a client that waits for permission does.
    connection.send ("POST /Kalmora/GetTriStats.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                     "Content-length: "
                     + std::to_string (body.size()) + "\r\nExpect: 100-continue\r\n\r\n");
    const auto interim = connection.readUntil ("\r\n\r\n");
    EXPECT_EQ (interim.rfind ("HTTP/1.1 100 Continue\r\n", 0), 0u) << interim;
    connection.send (body);
    const auto all = connection.readUntil ("Avg Time: n/a");
    EXPECT_NE (all.find ("HTTP/1.1 200 OK"), std::string::npos);
    EXPECT_NE (all.find ("succesTri\nCreated: 0"), std::string::npos) << all;
}

TEST (HttpLayer, RefusesBodiesAboveTheLimit)
{
    auto settings = TestServer::defaults();
    // Must be set before the server is built from these settings. The three cases below are chosen
    // around 1000: 5000 announced, 1800 in chunks, and 902 in all for the one that is served.
    settings.maxBodyBytes = 1000;
    TestServer server (settings);

    // Announced too large: refused before the client sends the body.
    {
        RawConnection connection (portOf (server));
        connection.send ("POST /Kalmora/UploadTri.php HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n"
                         "Expect: 100-continue\r\n\r\n");
        const auto answer = connection.readAll();
        EXPECT_EQ (answer.rfind ("HTTP/1.1 413", 0), 0u) << answer;
        EXPECT_NE (answer.find ("Request too large"), std::string::npos);
    }
    // Chunked with no length given: refused once the body passes the limit.
    {
        RawConnection connection (portOf (server));
        // One chunk of 900 bytes still fits the limit; the second brings the body to 1800 and
        // passes it.
        const std::string chunk (900, 'a');
        char size[16];
        // Chunk sizes are written in hexadecimal, so 900 goes out as "384".
        std::snprintf (size, sizeof (size), "%zx", chunk.size());
        connection.send ("POST /Kalmora/UploadTri.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
        // Each chunk is its size line, its data and a line end; the chunk of size 0 closes the
        // body.
        connection.send (std::string (size) + "\r\n" + chunk + "\r\n" + size + "\r\n" + chunk + "\r\n0\r\n\r\n");
        const auto answer = connection.readAll();
        EXPECT_EQ (answer.rfind ("HTTP/1.1 413", 0), 0u) << answer.substr (0, 100);
    }
    // Just under the limit is served.
    const auto a = server.client().postRaw ("GetSubject.php", "x=" + std::string (900, 'a'));
    EXPECT_EQ (a.body.rfind ("succes,", 0), 0u);
}

TEST (HttpLayer, LargeUploadThroughCurlIsAnsweredAtOnce)
{
    TestServer server;
    // curl itself adds "Expect: 100-continue" above 1 MiB; the answer must come without its one-second wait.
    std::string data = "[1";
    // Grows the text to at least 1,049,576 bytes before encoding. On the wire it is larger still,
    // as every comma, space and bracket takes three bytes.
    while (data.size() < (1u << 20) + 1000)
        data += ", [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]";
    data += "]";
    const auto a = server.client().post ("UploadTri.php", { { "username", "Anonymous" }, { "answer", "1" }, { "data", data } });
    EXPECT_EQ (a.status, 200);
    // This refusal comes with status 200, so it is the endpoint's own answer and not an error of
    // the HTTP layer.
    EXPECT_EQ (a.body, "Please log in first");
}

TEST (HttpLayer, UnknownPathsAndMethodsGetShortTexts)
{
    TestServer server;
    const auto c = server.client();
    const auto unknown = c.post ("Nothing.php");
    EXPECT_EQ (unknown.status, 404);
    EXPECT_EQ (unknown.body, "Unknown request");
    const auto get = c.postRaw ("VersionCheck.php", "", "GET");
    EXPECT_EQ (get.status, 405);
    // A refused method must not look like success, so the body may not begin with "succes".
    EXPECT_NE (get.body.rfind ("succes", 0), 0u);
    // The same endpoint name without the /Kalmora/ prefix is an unknown path.
    EXPECT_EQ (HttpClient ("http://127.0.0.1:" + std::to_string (portOf (server)) + "/").post ("VersionCheck.php").status, 404);
}

TEST (HttpLayer, OversizedHeadersAndGarbageAreRefused)
{
    auto settings = TestServer::defaults();
    // The 4000-byte header line below passes this limit by itself.
    settings.maxHeaderBytes = 2048;
    TestServer server (settings);
    {
        RawConnection connection (portOf (server));
        connection.send ("POST /Kalmora/GetSubject.php HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string (4000, 'b')
                         + "\r\nContent-Length: 0\r\n\r\n");
        const auto answer = connection.readAll();
        EXPECT_EQ (answer.rfind ("HTTP/1.1 431", 0), 0u) << answer.substr (0, 80);
    }
    {
        RawConnection connection (portOf (server));
        connection.send ("this is not http\r\n\r\n");
        const auto answer = connection.readAll();
        EXPECT_EQ (answer.rfind ("HTTP/1.1 400", 0), 0u) << answer.substr (0, 80);
    }
    // The server still serves afterwards.
    EXPECT_EQ (server.client().post ("GetSubject.php").body.rfind ("succes,", 0), 0u);
}

TEST (HttpLayer, KeepsConnectionsAliveAcrossRequests)
{
    TestServer server;
    RawConnection connection (portOf (server));
    const std::string request = "POST /Kalmora/VersionCheck.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n";
    connection.send (request);
    // The download address serves as the end mark of the answer. The check at position 0 further
    // down needs nothing of this first answer to be left over.
    connection.readUntil (Settings().downloadUrl);
    // The same connection serves a second request.
    connection.received.clear();
    // Sent only after the received text was emptied, so what is checked next can come only from
    // the second answer.
    connection.send (request);
    const auto second = connection.readUntil (Settings().downloadUrl);
    EXPECT_EQ (second.rfind ("HTTP/1.1 200 OK", 0), 0u) << second;
    EXPECT_NE (second.find ("succes\n1.0.0\n"), std::string::npos);
}

TEST (HttpLayer, ASlowButSteadyBodyIsReadWhileATrickleIsCut)
{
    auto settings = TestServer::defaults();
    settings.requestTimeoutSeconds = 1;
    settings.minBytesPerSecond = 1000;
    TestServer server (settings);
    // 6000 bytes with the "x=" prefix.
    const std::string body = "x=" + std::string (5998, 'a');
    const auto header = "POST /Kalmora/GetSubject.php HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string (body.size()) + "\r\n\r\n";

    // 5,000 bytes a second: longer than the base time in all, but always ahead of the slowest rate allowed.
    {
        RawConnection steady (portOf (server));
        steady.send (header);
        // Twelve pieces with a pause of 100 ms before each take at least 1.2 seconds, which is
        // past the base time of 1 second.
        for (size_t sent = 0; sent < body.size(); sent += 500)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
            steady.send (body.substr (sent, 500));
        }
        EXPECT_NE (steady.readUntil ("succes,").find ("HTTP/1.1 200 OK"), std::string::npos) << steady.received;
    }
    // 500 bytes a second falls behind and is cut, without an answer.
    {
        RawConnection trickle (portOf (server));
        trickle.send (header);
        bool cut = false;
        // Left alone, this loop would need 60 pieces and 12 seconds, so it ends early only if the
        // server cuts the connection.
        for (size_t sent = 0; sent < body.size() && ! cut; sent += 100)
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            // A send can still succeed just after the peer has closed, because the bytes only go
            // to the local buffer. The connection's own state is therefore asked as well.
            cut = ! trickle.send (body.substr (sent, 100)) || trickle.peerClosed();
        }
        EXPECT_TRUE (cut);
        EXPECT_EQ (trickle.received.find ("200 OK"), std::string::npos);
    }
}

TEST (HttpLayer, AKeptAliveConnectionWaitsOnlyTheIdleTime)
{
    auto settings = TestServer::defaults();
    settings.idleTimeoutSeconds = 1;
    TestServer server (settings);
    RawConnection connection (portOf (server));
    connection.send ("POST /Kalmora/VersionCheck.php HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    connection.readUntil (Settings().downloadUrl);
    // Taken once the answer has arrived, so slightly after the server finished sending it. The
    // lower bound of 900 ms at the end leaves room for that against the idle time of 1 second.
    const auto answered = std::chrono::steady_clock::now();
    // The server closes it once the idle time has passed (waited for with a generous deadline).
    const auto deadline = answered + std::chrono::seconds (10);
    while (! connection.peerClosed() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    // Fails if the loop ran out of time instead of seeing the connection close.
    EXPECT_LT (std::chrono::steady_clock::now(), deadline);
    EXPECT_GE (std::chrono::steady_clock::now() - answered, std::chrono::milliseconds (900));
}

} // namespace kalmora::server
