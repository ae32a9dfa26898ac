#pragma once

#include "HttpClient.h"
#include "server/ServerApp.h"
#include "server/Settings.h"

#include <cstdint>
#include <memory>
#include <string>

/** A game server started in-process on a free loopback port with its own fresh database:
    a SQLite file in a temp folder, or, when KALMORA_TEST_POSTGRES names a PostgreSQL server
    ("postgresql://user@127.0.0.1:PORT"), a database of its own created there and dropped afterwards. */
class TestServer
{
public:
    /** Settings for a test: fresh SQLite file in a temp folder, port 0, cheap hashing, no access log. */
    static Settings defaults();

    explicit TestServer (Settings settings = defaults());
    ~TestServer();

    HttpClient client (const std::string& sourceAddress = {}) const;
    std::string baseUrl() const;

    /** Rows in a table, read through a connection of the test's own. */
    std::int64_t count (const std::string& table) const;
    /** Runs one SQL statement on the test's database through a connection of the test's own. */
    void execute (const std::string& sql) const;
    /** The SQLite file (and WAL) concatenated, for scanning what the disk holds. */
    std::string databaseBytes() const;

    /** Stops the server as SIGTERM would; start() brings a new one up on the same database. */
    void stop();
    void start();

    Settings settings;
    std::string folder;

    /** The PostgreSQL server named by KALMORA_TEST_POSTGRES, or empty. */
    static std::string postgresBase();

private:
    std::unique_ptr<ServerApp> app;
    std::string postgresDatabase;
};

/** Runs SQL on a PostgreSQL database and returns the first column of the first row ("" if none). */
std::string postgresQuery (const std::string& url, const std::string& sql);

/** Valid Tri data with one triangle. */
std::string sampleTri();

/** Logs a new account in through the client; fails the test if that does not succeed. */
void createAccount (const HttpClient& client, const std::string& name, const std::string& password = "secret");
