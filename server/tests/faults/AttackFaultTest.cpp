#include "FaultSupport.h"
#include "../RawConnection.h"
#include "../TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

namespace kalmora::server
{

// Attacks that once stopped the game for everyone or misled it, each run against a real server process while
// another client asks /healthz, which must keep answering within a second.
namespace
{
    /** Asks /healthz every tenth of a second from its own address until stopped; counts answers that took longer
        than a second (or never came) and the slowest one. */
    class HealthWatch
    {
    public:
        explicit HealthWatch (int port) : thread ([this, port] {
            while (! stopping)
            {
                const auto start = std::chrono::steady_clock::now();
                RawConnection c ((std::uint16_t) port, "127.0.0.9", 1);
                c.send ("GET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
                const bool ok = c.readAll().find ("\r\n\r\nok") != std::string::npos;
                const auto took = millisecondsSince (start);
                ++asked;
                if (! ok || took > 1000)
                    ++late;
                slowest = std::max (slowest.load(), took);
                std::this_thread::sleep_for (std::chrono::milliseconds (100));
            }
        })
        {
        }

        ~HealthWatch() { stop(); }

        void stop()
        {
            stopping = true;
            if (thread.joinable())
                thread.join();
        }

        std::atomic<int> asked { 0 }, late { 0 };
        std::atomic<long long> slowest { 0 };

    private:
        std::atomic<bool> stopping { false };
        std::thread thread;
    };

    std::string post (const std::string& endpoint, const std::string& body, const std::string& extraHeaders = {})
    {
        return "POST /Kalmora/" + endpoint + " HTTP/1.1\r\nHost: x\r\n" + extraHeaders + "Content-Length: "
             + std::to_string (body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    }

    std::string bodyOf (const std::string& answer)
    {
        const auto end = answer.find ("\r\n\r\n");
        return end == std::string::npos ? std::string() : answer.substr (end + 4);
    }

    long residentKiB (pid_t pid)
    {
        std::ifstream in ("/proc/" + std::to_string (pid) + "/status");
        std::string line;
        while (std::getline (in, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stol (line.substr (6));
        return -1;
    }
}

//==============================================================================
TEST (Attack, NamesFarTooLongAreRefusedBeforeAnyNormalising)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    HealthWatch health (server->port);

    // Alternating combining marks make normalising quadratic: 4 MB of them took minutes.
    std::string name = "a";
    while (name.size() + 4 < (4u << 20) - (64u << 10))
        name += "\xcc\x81\xcc\x96";   // U+0301 U+0316
    const std::vector<std::pair<std::string, std::string>> cases {
        { "GetTriStats.php", "Unknown username" },
        { "GetGuessStats.php", "Unknown username" },
        { "LogOut.php", "Unknown username" },
        { "UploadTri.php", "Please log in first" },
        { "TakeAGuess.php", "Please log in first" },
        { "CreateUser.php", "Username Too Long" },
        { "LogIn.php", "Wrong username or password" },
    };
    const std::string otherFields = "password=secret&deviceid=d&answer=1&tri=1&timespent=1&hints=0&tries=0&data="
                                  + HttpClient::encode ({ { "d", sampleTri() } }).substr (2);
    for (const auto& [endpoint, expected] : cases)
    {
        const auto start = std::chrono::steady_clock::now();
        RawConnection attacker ((std::uint16_t) server->port, "127.0.0.3", 10);
        attacker.send (post (endpoint, otherFields + "&username=" + name));
        EXPECT_EQ (bodyOf (attacker.readAll()), expected) << endpoint;
        std::cout << "[figures] " << endpoint << " with a name of " << name.size() << " bytes answered in "
                  << millisecondsSince (start) << " ms\n";
    }
    health.stop();
    std::cout << "[figures] /healthz asked " << health.asked << " times, slowest " << health.slowest << " ms\n";
    EXPECT_GT (health.asked, 0);
    EXPECT_EQ (health.late, 0);
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (Attack, BodiesThatStopAreClosedAndTheirMemoryReturns)
{
    raiseOwnFileLimit();
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    HealthWatch health (server->port);
    const auto before = residentKiB (server->pid);

    // A mebibyte of a body announced as 4 MiB, sent at once, then nothing: it once bought an hour.
    const std::string header = "POST /Kalmora/UploadTri.php HTTP/1.1\r\nHost: x\r\nContent-Length: "
                             + std::to_string ((4u << 20) - 1) + "\r\n\r\n";
    const std::string part (1u << 20, 'a');
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 100; ++i)
    {
        stalled.push_back (std::make_unique<RawConnection> ((std::uint16_t) server->port, "127.0.2." + std::to_string (1 + i % 10), 1));
        stalled.back()->send (header + part);
    }
    // The clock starts once the server has read every byte sent.
    ASSERT_TRUE (waitUntil ([&] {
        for (auto& c : stalled)
            if (! serverHasRead ((std::uint16_t) server->port, c->localPort()))
                return false;
        return true;
    }, std::chrono::seconds (20)));
    const auto lastByte = std::chrono::steady_clock::now();
    const auto holding = residentKiB (server->pid);

    // Closed a request time (10 s by default) after the last byte, not later.
    int closed = 0;
    waitUntil ([&] {
        closed = 0;
        for (auto& c : stalled)
            closed += c->peerClosed() ? 1 : 0;
        return closed == (int) stalled.size();
    }, std::chrono::seconds (15));
    const auto closedAfter = millisecondsSince (lastByte);
    EXPECT_EQ (closed, 100);
    // The server's memory goes back to about where it was (a little stays in the allocator's pools).
    long after = 0;
    waitUntil ([&] { after = residentKiB (server->pid); return after < before + 16 * 1024; },
               std::chrono::seconds (15) - std::chrono::milliseconds (closedAfter));
    std::cout << "[figures] 100 bodies of 1 MiB that stopped: server memory " << before / 1024 << " MB before, "
              << holding / 1024 << " MB holding them, " << after / 1024 << " MB " << millisecondsSince (lastByte)
              << " ms after their last byte; all closed after " << closedAfter << " ms\n";
#if ! defined(__SANITIZE_ADDRESS__) && defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define __SANITIZE_ADDRESS__ 1
 #endif
#endif
#if defined(__SANITIZE_ADDRESS__)
    std::cout << "[figures] memory not compared: AddressSanitizer keeps freed memory in quarantine\n";
#else
    EXPECT_LT (after, before + 16 * 1024);
#endif
    health.stop();
    EXPECT_EQ (health.late, 0) << "slowest /healthz " << health.slowest << " ms";
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (Attack, StalledBodiesMakeRoomAtTheCap)
{
    raiseOwnFileLimit();
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database, "maxConnections = 32\nrequestTimeoutSeconds = 60\n");
    ASSERT_GT (server->port, 0) << server->output();
    const std::string start = "POST /Kalmora/GetSubject.php HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\nabc";
    std::vector<std::unique_ptr<RawConnection>> stalled;
    for (int i = 0; i < 40; ++i)
    {
        stalled.push_back (std::make_unique<RawConnection> ((std::uint16_t) server->port, "127.0.4." + std::to_string (1 + i / 4), 2));
        stalled.back()->send (start);
    }
    ASSERT_TRUE (waitUntil ([&] { return serverHasRead ((std::uint16_t) server->port, stalled.back()->localPort()); },
                            std::chrono::seconds (10)));
    // At the cap, the body that stopped longest ago makes room for a player.
    for (int i = 0; i < 5; ++i)
    {
        RawConnection player ((std::uint16_t) server->port, "127.0.0.2", 2);
        player.send (post ("GetSubject.php", ""));
        EXPECT_EQ (bodyOf (player.readAll()).rfind ("succes,", 0), 0u) << i;
    }
    EXPECT_TRUE (waitUntil ([&] { return stalled.front()->peerClosed(); }, std::chrono::seconds (2)));

    // A player whose request the server has not read yet is not pushed out by the stranger who comes next.
    {
        RawConnection quiet ((std::uint16_t) server->port, "127.0.0.3", 2);
        RawConnection stranger ((std::uint16_t) server->port, "127.0.4.20", 2);
        stranger.send (start);
        quiet.send (post ("GetSubject.php", ""));
        EXPECT_EQ (bodyOf (quiet.readAll()).rfind ("succes,", 0), 0u);
    }
    stalled.clear();
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (Attack, SlowedLogInsHoldNoHashingPlaceSoARightPasswordGetsIn)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    const auto player = server->client ("127.0.0.2");
    ASSERT_EQ (player.post ("CreateUser.php", { { "username", "steady" }, { "password", "the right one" } }).body, "succes");
    HealthWatch health (server->port);

    // Thirty addresses try four names that do not exist, 13 times a second for 24 s: under every throttle, but
    // the names' failures soon slow each try by up to 8 s.
    std::vector<std::thread> flood;
    std::atomic<int> busy { 0 }, triedByFlood { 0 };
    std::atomic<int> rightTries { 0 }, rightIn { 0 };
    std::thread steady ([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (24);
        std::this_thread::sleep_for (std::chrono::seconds (4));
        while (std::chrono::steady_clock::now() < end)
        {
            const auto a = player.post ("LogIn.php", { { "username", "steady" }, { "password", "the right one" }, { "deviceid", "d" } });
            ++rightTries;
            rightIn += a.body == "succes" ? 1 : 0;
            std::this_thread::sleep_for (std::chrono::milliseconds (700));
        }
    });
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; millisecondsSince (start) < 24000; ++i)
    {
        flood.emplace_back ([&, i] {
            const auto a = server->client ("127.0.3." + std::to_string (1 + i % 30))
                               .post ("LogIn.php", { { "username", "ghost " + std::to_string (i % 4) }, { "password", "guess" },
                                                     { "deviceid", "d" } });
            ++triedByFlood;
            busy += a.body == "The server is busy, please try again in a moment" ? 1 : 0;
        });
        std::this_thread::sleep_until (start + std::chrono::milliseconds (1000 * (i + 1) / 13));
    }
    steady.join();
    for (auto& t : flood)
        t.join();
    health.stop();
    std::cout << "[figures] 24 s of slowed log-ins from 30 addresses (" << triedByFlood << " tries, " << busy
              << " answered busy): right-password log-ins of another player " << rightIn << "/" << rightTries
              << "; /healthz slowest " << health.slowest << " ms\n";
    ASSERT_GT (rightTries, 10);
    EXPECT_GE (rightIn * 10, rightTries * 9);
    EXPECT_EQ (health.late, 0);
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (Attack, ForwardedAddressesTrailersTransferCodingsAndHeadAreReadAsTheRfcsSay)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database, "trustedProxies = 127.0.0.1\n");
    ASSERT_GT (server->port, 0) << server->output();
    const auto port = (std::uint16_t) server->port;
    auto exchange = [&] (const std::string& request) {
        RawConnection c (port, "127.0.0.1", 5);
        c.send (request);
        return c.readAll();
    };
    HealthWatch health (server->port);

    // A forwarded address with a port is read as the address; one that cannot be read is refused, never taken for
    // the proxy's own, so two such clients never share a log-in.
    const auto signUp = HttpClient::encode ({ { "username", "ported" }, { "password", "secret" } });
    EXPECT_EQ (bodyOf (exchange (post ("CreateUser.php", signUp, "X-Forwarded-For: 203.0.113.5:51000\r\n"))), "succes");
    const auto upload = HttpClient::encode ({ { "username", "ported" }, { "answer", "1" }, { "data", sampleTri() } });
    EXPECT_EQ (bodyOf (exchange (post ("UploadTri.php", upload, "X-Forwarded-For: 198.51.100.7:40000\r\n"))), "Please log in first");
    EXPECT_EQ (bodyOf (exchange (post ("UploadTri.php", upload, "X-Forwarded-For: 203.0.113.5\r\n"))).rfind ("succes\n", 0), 0u);
    for (const char* entry : { "[2001:db8::1]", "[2001:db8::1]:443", "2001:db8::1" })
        EXPECT_EQ (bodyOf (exchange (post ("VersionCheck.php", "", "X-Forwarded-For: " + std::string (entry) + "\r\n"))).rfind ("succes", 0), 0u) << entry;
    for (const char* entry : { "garbage", "", "203.0.113.5, ", "203.0.113.5:x", "[2001:db8::1" })
        EXPECT_EQ (exchange (post ("VersionCheck.php", "", "X-Forwarded-For: " + std::string (entry) + "\r\n")).rfind ("HTTP/1.1 400", 0), 0u) << entry;

    // Fields in a chunked body's trailer are not headers: neither an Origin nor a forwarded address there counts.
    const std::string chunkedHead = "POST /Kalmora/VersionCheck.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (const char* trailer : { "Origin: https://evil.example", "X-Forwarded-For: garbage", "Sec-Fetch-Site: cross-site" })
    {
        const auto answer = exchange (chunkedHead + "1\r\na\r\n0\r\n" + trailer + "\r\n\r\n");
        EXPECT_EQ (answer.rfind ("HTTP/1.1 200", 0), 0u) << trailer << ": " << answer;
    }

    // Transfer codings other than chunked alone are refused and the connection closed: their body would be read as
    // the next request.
    const std::string smuggled = "GET /style.css HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const char* coding : { "xchunked", "chunked, identity", "gzip, chunked", "identity", "chunked\r\nTransfer-Encoding: chunked" })
    {
        const auto answer = exchange ("POST /Kalmora/VersionCheck.php HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + std::string (coding)
                                      + "\r\n\r\n" + smuggled);
        EXPECT_EQ (answer.rfind ("HTTP/1.1 400", 0), 0u) << coding << ": " << answer;
        EXPECT_EQ (answer.find ("text/css"), std::string::npos) << coding;
    }

    // HEAD answers as GET does, Content-Length included, without the body: the next answer on the connection
    // follows the header at once.
    const auto twice = exchange ("HEAD /healthz HTTP/1.1\r\nHost: x\r\n\r\nGET /healthz HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const auto firstEnd = twice.find ("\r\n\r\n");
    ASSERT_NE (firstEnd, std::string::npos) << twice;
    EXPECT_NE (twice.substr (0, firstEnd).find ("Content-Length: 2"), std::string::npos) << twice;
    EXPECT_EQ (twice.substr (firstEnd + 4, 12), "HTTP/1.1 200") << twice;
    EXPECT_EQ (bodyOf (twice.substr (firstEnd + 4)), "ok");
    const auto page = exchange ("HEAD /style.css HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE (page.find ("text/css"), std::string::npos);
    EXPECT_EQ (bodyOf (page), "");

    health.stop();
    EXPECT_EQ (health.late, 0);
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (Attack, InvisibleCharactersAreRefusedInNames)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    const auto c = server->client ("127.0.0.2");
    ASSERT_EQ (c.post ("CreateUser.php", { { "username", "alice" }, { "password", "secret" } }).body, "succes");
    // Each shows as "alice", or as nothing, on the pages and in kalmora-admin.
    for (const std::string name : { "ali\u034Fce", "alice\uFE0F", "ali\uFE00ce", "alice\U000E0100", "alice\u3164",
                                    "alice\u115F", "alice\u1160", "alice\uFFA0", "alice\u2800", "\u3164\u3164",
                                    "\u2800\u2800", "ali\u00ADce", "ali\u200Bce", "ali\u2060ce" })
        EXPECT_EQ (c.post ("CreateUser.php", { { "username", name }, { "password", "secret" } }).body,
                   "Username contains characters that are not allowed") << name;
    EXPECT_EQ (c.post ("CreateUser.php", { { "username", "bob" }, { "password", "secret" } }).body, "succes");
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

} // namespace kalmora::server
