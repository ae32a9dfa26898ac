#pragma once

#include "HttpClient.h"
#include "ManualClock.h"
#include "TestDatabase.h"
#include "server/app/ServerApp.h"
#include "server/settings/Settings.h"

#include <cstdint>
#include <memory>
#include <string>

namespace kalmora::server
{

/** A game server started in-process on a free loopback port with its own fresh database (see TestDatabase)
    and a clock the test moves. */
class TestServer
{
public:
    /** Settings for a test: fresh SQLite file in a temp folder, port 0, cheap hashing, no access log. */
    static Settings defaults();

    explicit TestServer (Settings settings = defaults());
    ~TestServer();

    HttpClient client (const std::string& sourceAddress = {}) const;
    std::string baseUrl() const;
    /** The server's root ("http://127.0.0.1:PORT/"), for what is not under /Kalmora/. */
    HttpClient rootClient() const;
    /** The metrics listener's root, if settings.metricsHost was set. */
    HttpClient metricsClient() const;

    /** Rows in a table, read through a connection of the test's own. */
    std::int64_t count (const std::string& table) const { return database.count (table); }
    /** Runs one SQL statement on the test's database through a connection of the test's own. */
    void execute (const std::string& sql) const { database.execute (sql); }
    /** The SQLite file (and WAL) concatenated, for scanning what the disk holds. */
    std::string databaseBytes() const;

    /** What the server does every ten minutes: removes expired log-ins and old counts. */
    void removeExpired() { app->removeExpired(); }
    /** What the server does several times a second: writes the picks' hand-outs to the table. */
    void writeHandOuts() const { app->writeHandOuts(); }

    /** Every path the server answers. */
    const RouteTable& routes() const { return app->routeTable(); }

    /** Stops the server as SIGTERM would; start() brings a new one up on the same database. */
    void stop();
    void start();

    TestDatabase database;
    Settings settings;
    /** The server's time: tests of time windows move it instead of sleeping. */
    ManualClock clock;

private:
    std::unique_ptr<ServerApp> app;
};

/** Line `index` (from 0) of an answer, or "" if it has fewer lines. */
std::string line (const std::string& text, int index);

/** Valid Tri data with one triangle. */
std::string sampleTri();

/** A device number as the client sends one. */
extern const std::string testDevice;

/** The client's requests, with the fields most tests leave alone filled in. */
HttpClient::Answer logIn (const HttpClient& client, const std::string& name, const std::string& password,
                          const std::string& device = testDevice);
HttpClient::Answer upload (const HttpClient& client, const std::string& name, const std::string& data = sampleTri(),
                           const std::string& subject = "1");
HttpClient::Answer guess (const HttpClient& client, const std::string& name, const std::string& tri, const std::string& answer,
                          long long seconds = 5, int tries = 0);

/** Asks GetSomethingToGuess.php from the client's address until it hands out creation `tri` (the server notes the
    hand-out, which times a solve for the leaderboards); fails the test if it never does. */
void handOut (const HttpClient& client, const std::string& tri);

/** Logs a new account in through the client; fails the test if that does not succeed. */
void createAccount (const HttpClient& client, const std::string& name, const std::string& password = "secret");

} // namespace kalmora::server
