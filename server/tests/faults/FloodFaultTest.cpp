#include "FaultSupport.h"
#include "../RawConnection.h"
#include "../WebBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace kalmora::server
{

// Floods from one address, or of writes, against a real server process: the pages another player needs must stay
// answerable, and the database's files must not grow without end.
namespace
{
    /** Tri data of the upload maximum, 200 triangles spread over the whole picture, so each costs real time to draw. */
    std::string costlyTri()
    {
        std::uint32_t state = 12345;
        const auto next = [&state] (int range) {
            state = state * 1664525u + 1013904223u;
            return (int) ((state >> 8) % (std::uint32_t) range);
        };
        std::string data = "[1";
        for (int i = 0; i < 200; ++i)
        {
            data += ", [";
            for (int corner = 0; corner < 6; ++corner)
                data += "0." + std::to_string (100 + next (900)) + ", ";
            data += std::to_string (next (256)) + ", " + std::to_string (next (256)) + ", " + std::to_string (next (256)) + "]";
        }
        return data + "]";
    }

    int statusOf (const std::string& answer)
    {
        return answer.rfind ("HTTP/1.1 ", 0) == 0 ? std::atoi (answer.c_str() + 9) : 0;
    }

    std::int64_t fileBytes (const std::string& path)
    {
        struct stat status {};
        return ::stat (path.c_str(), &status) == 0 ? (std::int64_t) status.st_size : 0;
    }

    /** Threads that each run until `length` has passed since they started, or until one of them stops the flood. */
    class Flood
    {
    public:
        Flood (int threads, std::chrono::seconds length, const std::function<void (int thread, const Flood&)>& run)
            : end (std::chrono::steady_clock::now() + length)
        {
            for (int i = 0; i < threads; ++i)
                workers.emplace_back ([this, i, run] { run (i, *this); });
        }

        ~Flood() { join(); }

        bool over() const { return stopped || std::chrono::steady_clock::now() >= end; }

        /** Ends the flood before its time. */
        void stop() const { stopped = true; }

        void join()
        {
            for (auto& w : workers)
                if (w.joinable())
                    w.join();
        }

    private:
        const std::chrono::steady_clock::time_point end;
        mutable std::atomic<bool> stopped { false };
        std::vector<std::thread> workers;
    };
}

//==============================================================================
TEST (Flood, PicturesAndGuessPagesFromOneAddressLeaveOthersTheirForms)
{
    raiseOwnFileLimit();
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database, "gallerySolvesToReveal = 0\n");
    ASSERT_GT (server->port, 0) << server->output();
    const auto port = (std::uint16_t) server->port;

    // 2,100 creations of 200 triangles: more distinct pictures than the flood can have drawn in its time.
    ASSERT_EQ (server->client ("127.0.0.2").post ("CreateUser.php", { { "username", "drawer" }, { "password", "secret" } }).body, "succes");
    const auto drawer = database.query ("SELECT id FROM users WHERE name = 'drawer'");
    const auto subject = database.query ("SELECT min(id) FROM subjects");
    constexpr int creations = 2100;
    const auto start = std::chrono::steady_clock::now();
    database.execute ("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string (creations) + ") "
                      "INSERT INTO creations (user_id, subject_id, data, created_at) SELECT " + drawer + ", " + subject + ", '"
                      + costlyTri() + "', 1 FROM n");
    const auto first = std::stoll (database.query ("SELECT min(id) FROM creations"));
    std::cout << "[figures] " << creations << " creations of 200 triangles added in " << millisecondsSince (start) << " ms\n";

    // The player: a page to log in and one to sign up without a log-in, and the form to guess with one.
    const auto root = "http://127.0.0.1:" + std::to_string (port) + "/";
    WebBrowser visitor (root, root.substr (0, root.size() - 1), "127.0.0.3");
    WebBrowser player (root, root.substr (0, root.size() - 1), "127.0.0.3");
    player.get ("/signup");
    ASSERT_EQ (player.post ("/signup", { { "username", "steady" }, { "password", "secret" } }).status, 303);
    const auto guessPath = "/guess/" + std::to_string (first);
    ASSERT_NE (player.get (guessPath).body.find ("name=\"answer\""), std::string::npos);

    // 200 connections of one address, each asking for its next picture nobody has asked for yet (pictures of both
    // kinds, on both paths) or a guess page as soon as it has its answer.
    std::atomic<long> asked { 0 }, drawn { 0 }, pages { 0 }, refused { 0 }, refusedWithoutRetry { 0 }, other { 0 };
    Flood flood (200, std::chrono::seconds (15), [&] (int, const Flood& f) {
        std::unique_ptr<RawConnection> c;
        while (! f.over())
        {
            const auto n = asked++;
            std::string path;
            if (n % 4 == 3)
                path = "/guess/" + std::to_string (first + n % creations);
            else
            {
                const auto picture = n - n / 4;   // 0, 1, 2, ... over the pictures only
                path = std::string (picture % 4 < 2 ? "/creation/" : "/guess/") + std::to_string (first + (picture / 2) % creations)
                     + (picture % 2 == 0 ? ".png" : ".svg");
            }
            if (c == nullptr)
                c = std::make_unique<RawConnection> (port, "127.0.0.5", 30);
            if (! c->send ("GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n"))
            {
                c.reset();
                continue;
            }
            const auto answer = c->readAnswer();
            const auto status = statusOf (answer);
            if (status == 200)
                ++(path.size() > 4 && path[path.size() - 4] == '.' ? drawn : pages);
            else if (status == 503)
            {
                ++refused;
                const bool busyText = answer.find ("The gallery is busy, please try again in a moment") != std::string::npos
                                   || answer.find ("The server is busy, please try again in a moment") != std::string::npos;
                refusedWithoutRetry += answer.find ("\r\nRetry-After: 1\r\n") != std::string::npos && busyText ? 0 : 1;
            }
            else
            {
                ++other;
                c.reset();
            }
        }
    });
    ASSERT_TRUE (waitUntil ([&] { return drawn + pages + refused >= 200; }, std::chrono::seconds (10)));

    // The player asks for a form every 150 ms while the flood lasts, each in a browser of its own (the cookie of the
    // player's), whether the last has been answered or not; each form's own time is what counts.
    struct Probe
    {
        const char* what;
        const WebBrowser& browser;
        std::string path;
        const char* shows;
    };
    const Probe probes[] = {
        { "the log-in form", visitor, "/login", "name=\"password\"" },
        { "the sign-up form", visitor, "/signup", "name=\"password\"" },
        { "the guess form", player, guessPath, "name=\"answer\"" },
    };
    std::vector<std::future<long long>> answers;   // the time it took, -1 if not shown
    const auto probing = std::chrono::steady_clock::now();
    for (std::size_t i = 0; ! flood.over(); ++i)
    {
        answers.push_back (std::async (std::launch::async, [&probe = probes[i % std::size (probes)]] {
            auto browser = probe.browser;
            const auto sent = std::chrono::steady_clock::now();
            const auto a = browser.get (probe.path);
            const auto took = millisecondsSince (sent);
            if (a.status != 200 || a.body.find (probe.shows) == std::string::npos)
            {
                std::cout << "[figures] " << probe.what << ": status " << a.status << " after " << took << " ms\n";
                return -1ll;
            }
            return took;
        }));
        std::this_thread::sleep_until (probing + std::chrono::milliseconds (150) * (i + 1));
    }
    int asks = 0, inTime = 0;
    long long slowest = 0;
    for (auto& answer : answers)
    {
        const auto took = answer.get();
        ++asks;
        inTime += took >= 0 && took <= 1000 ? 1 : 0;
        slowest = std::max (slowest, took);
    }
    flood.join();
    std::cout << "[figures] 15 s of 200 connections from one address: " << asked << " asked, " << drawn << " pictures, "
              << pages << " guess pages, " << refused << " refused (503), " << other << " other; another address's "
              << asks << " forms: " << inTime << " shown within 1 s, slowest " << slowest << " ms\n";
    ASSERT_GE (asks, 30);
    EXPECT_GE (inTime * 10, asks * 9);
    // A refusal is immediate and says when to come back; the flood still gets its share.
    EXPECT_EQ (refusedWithoutRetry, 0);
    EXPECT_EQ (other, 0);
    EXPECT_GT (drawn, 0);
    EXPECT_GT (pages, 0);
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

TEST (Flood, AStreamOfWritesKeepsTheWriteAheadLogSmall)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    auto server = startServer (database);
    ASSERT_GT (server->port, 0) << server->output();
    const auto wal = database.url().substr (std::string ("sqlite:").size()) + "-wal";

    // Sixteen players upload Tris of 24 KiB as fast as they are answered, and as many pick Tris to guess.
    constexpr int players = 16;
    const auto tri = largeTri (30000);
    for (int i = 0; i < players; ++i)
        ASSERT_EQ (server->client ("127.0.7." + std::to_string (1 + i))
                       .post ("CreateUser.php", { { "username", "writer " + std::to_string (i) }, { "password", "secret" } }).body,
                   "succes");
    // One Tri there before the pickers start, so that none of them is told there is nothing to guess yet.
    ASSERT_EQ (server->client ("127.0.7.1").post ("UploadTri.php", { { "username", "writer 0" }, { "answer", "1" }, { "data", tri } })
                   .body.rfind ("succes", 0), 0u);
    std::atomic<long> uploaded { 0 }, picked { 0 }, failed { 0 };
    std::atomic<std::int64_t> largest { 0 };
    std::mutex lock;
    std::string failure;
    // Until the stream has written well beyond twice the bound, however fast this build answers (a sanitizer's is
    // slower), within a minute and a half.
    constexpr long enough = 160l << 20;
    const auto start = std::chrono::steady_clock::now();
    Flood flood (2 * players, std::chrono::seconds (90), [&] (int i, const Flood& f) {
        const auto client = server->client ("127.0.7." + std::to_string (1 + i % players));
        const auto name = "writer " + std::to_string (i % players);
        while (! f.over())
        {
            const auto a = i < players ? client.post ("UploadTri.php", { { "username", name }, { "answer", "1" }, { "data", tri } })
                                       : client.post ("GetSomethingToGuess.php");
            const bool done = a.body.rfind ("succes", 0) == 0;
            ++(done ? (i < players ? uploaded : picked) : failed);
            if (uploaded * (long) tri.size() >= enough)
                f.stop();
            if (! done)
            {
                std::lock_guard<std::mutex> guard (lock);
                failure = std::to_string (a.status) + " " + a.body;
            }
        }
    });
    // The log's size is watched all the while.
    while (! flood.over())
    {
        largest = std::max (largest.load(), fileBytes (wal));
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    flood.join();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    const auto written = uploaded * (long) tri.size();
    std::cout << "[figures] " << seconds << " s of writes: " << uploaded << " uploads of " << tri.size() / 1024 << " KiB (" << written / (1 << 20)
              << " MiB of Tris), " << picked << " picks, " << failed << " failed; the write-ahead log at most "
              << largest / (1 << 20) << " MiB, " << fileBytes (wal) / (1 << 20) << " MiB after\n";
    // The stream wrote twice the bound and more: without a checkpoint that catches up, the log would hold all of it.
    ASSERT_GT (written, 128l << 20);
    EXPECT_LT (largest, 64 << 20);
    EXPECT_EQ (failed, 0) << "the last: " << failure;
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

} // namespace kalmora::server
