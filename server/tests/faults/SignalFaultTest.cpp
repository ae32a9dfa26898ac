/*
 * Starts a server on an SQLite database, sends it signals and checks what clients, files and the
 * exit value show afterwards. Both tests take the same path: check that the server has a port,
 * bring it to a known state, signal, then look at the result. The known state is reached by
 * polling with waitUntil rather than by a fixed pause, so the signal meets the situation under
 * test.
 */
#include "FaultSupport.h"
#include "../RawConnection.h"
#include "server/settings/Settings.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace kalmora::server
{

namespace
{
    std::string readFile (const std::string& path)
    {
        // A file that does not exist reads as an empty string, so a poll for text in the log
        // simply goes on until the file is there.
        std::ifstream in (path);
        return std::string ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    }

    const std::string guestLogIn = "username=Anonymous&password=" + Settings().guestPassword + "&deviceid=d";
}

//==============================================================================
TEST (Signals, SigtermLetsAnswersUnderWayGoOutFirst)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    // Log-ins at the production hashing cost, one at a time: they are still under way when the signal comes.
    auto server = startServer (database, "argon2MemoryKiB = 19456\nargon2Passes = 2\nmaxConcurrentHashes = 1\n");
    ASSERT_GT (server->port, 0) << server->output();

    std::vector<std::unique_ptr<RawConnection>> clients;
    for (int i = 0; i < 5; ++i)
    {
        clients.push_back (std::make_unique<RawConnection> ((std::uint16_t) server->port, "127.0.0.1", 30));
        clients.back()->send ("POST /Kalmora/LogIn.php HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                              "Content-Length: " + std::to_string (guestLogIn.size()) + "\r\n\r\n" + guestLogIn);
    }
    // Each request must have been read before the signal. Otherwise SIGTERM could meet a
    // connection with nothing under way, and the test would show nothing about unfinished answers.
    ASSERT_TRUE (waitUntil ([&] {
        for (auto& c : clients)
            if (! serverHasRead ((std::uint16_t) server->port, c->localPort()))
                return false;
        return true;
    }, std::chrono::seconds (10)));

    server->signal (SIGTERM);
    // Each gets its whole answer, then the server closes the connection (readAll waits for that; a receive
    // time-out of 30 s would leave the answer incomplete or the process still running).
    for (auto& c : clients)
    {
        const auto answer = c->readAll();
        EXPECT_EQ (answer.rfind ("HTTP/1.1 200 OK", 0), 0u) << answer;
        // The body comes last: 2 characters of line break and 6 of "succes" make the 8 compared.
        EXPECT_EQ (answer.substr (answer.size() - 8), "\r\nsucces") << answer;
    }
    EXPECT_EQ (server->wait(), 0);
    // The log-ins share one name and one device id, so they must leave one session, not five.
    EXPECT_EQ (database.count ("sessions"), 1);
}

TEST (Signals, SighupReopensTheAccessLogAndSigpipeIsHarmless)
{
    TestDatabase database (TestDatabase::Kind::sqlite);
    const auto log = database.folder() + "/access.log";
    auto server = startServer (database, "accessLog = " + log + "\n");
    ASSERT_GT (server->port, 0) << server->output();
    const auto c = server->client();

    c.post ("VersionCheck.php");
    ASSERT_TRUE (waitUntil ([&] { return readFile (log).find ("VersionCheck.php") != std::string::npos; }, std::chrono::seconds (10)));

    // What logrotate does: move the file away, then tell the server.
    std::filesystem::rename (log, log + ".1");
    server->signal (SIGHUP);
    ASSERT_TRUE (waitUntil ([&] { return std::filesystem::exists (log); }, std::chrono::seconds (10)));
    c.post ("GetSubject.php");
    ASSERT_TRUE (waitUntil ([&] { return readFile (log).find ("GetSubject.php") != std::string::npos; }, std::chrono::seconds (10)));
    // A server still holding the renamed file would have written this line there.
    EXPECT_EQ (readFile (log + ".1").find ("GetSubject.php"), std::string::npos);
    struct stat st {};
    ASSERT_EQ (::stat (log.c_str(), &st), 0);
    EXPECT_EQ (st.st_mode & 0777, 0600u);

    server->signal (SIGPIPE);
    EXPECT_EQ (c.post ("GetSubject.php").body.substr (0, 7), "succes,");
    EXPECT_EQ (server->terminate(), 0) << server->output();
}

} // namespace kalmora::server
