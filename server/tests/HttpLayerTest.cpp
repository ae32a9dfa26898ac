#include "TestServer.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
    /** A raw TCP connection, to send exactly what a test needs. */
    class RawConnection
    {
    public:
        explicit RawConnection (std::uint16_t port)
        {
            fd = ::socket (AF_INET, SOCK_STREAM, 0);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons (port);
            address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
            timeval timeout { 10, 0 };
            ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));
            if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
                ADD_FAILURE() << "cannot connect";
        }

        ~RawConnection() { ::close (fd); }

        void send (const std::string& text)
        {
            size_t done = 0;
            while (done < text.size())
            {
                const auto n = ::send (fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
                if (n <= 0)
                    return;
                done += (size_t) n;
            }
        }

        /** Reads until the text holds `marker` (or the peer closes or times out). */
        std::string readUntil (const std::string& marker)
        {
            while (received.find (marker) == std::string::npos)
            {
                char buffer[4096];
                const auto n = ::recv (fd, buffer, sizeof (buffer), 0);
                if (n <= 0)
                    break;
                received.append (buffer, (size_t) n);
            }
            return received;
        }

        /** Reads until the peer closes. */
        std::string readAll() { return readUntil (std::string (1, '\0') + "never"); }

        std::string received;

    private:
        int fd = -1;
    };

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
        const std::string chunk (900, 'a');
        char size[16];
        std::snprintf (size, sizeof (size), "%zx", chunk.size());
        connection.send ("POST /Kalmora/UploadTri.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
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
    while (data.size() < (1u << 20) + 1000)
        data += ", [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]";
    data += "]";
    const auto a = server.client().post ("UploadTri.php", { { "username", "Anonymous" }, { "answer", "1" }, { "data", data } });
    EXPECT_EQ (a.status, 200);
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
    EXPECT_NE (get.body.rfind ("succes", 0), 0u);
    EXPECT_EQ (HttpClient ("http://127.0.0.1:" + std::to_string (portOf (server)) + "/").post ("VersionCheck.php").status, 404);
}

TEST (HttpLayer, OversizedHeadersAndGarbageAreRefused)
{
    auto settings = TestServer::defaults();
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
    connection.readUntil (Settings().downloadUrl);
    // The same connection serves a second request.
    connection.received.clear();
    connection.send (request);
    const auto second = connection.readUntil (Settings().downloadUrl);
    EXPECT_EQ (second.rfind ("HTTP/1.1 200 OK", 0), 0u) << second;
    EXPECT_NE (second.find ("succes\n1.0.0\n"), std::string::npos);
}
