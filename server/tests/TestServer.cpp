#include "TestServer.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
    std::string makeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalmora-server-test-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("mkdtemp failed");
        return pattern;
    }
}

//==============================================================================
Settings TestServer::defaults()
{
    Settings s;
    s.listenHost = "127.0.0.1";
    s.listenPort = 0;
    s.subjectsFile = KALMORA_SUBJECTS_FILE;
    // The production cost makes each hash take a tenth of a second; tests need many.
    s.argon2MemoryKiB = 64;
    s.argon2Passes = 1;
    s.accessLog = "off";
    s.threads = 2;
    return s;
}

std::string TestServer::postgresBase()
{
    const char* base = std::getenv ("KALMORA_TEST_POSTGRES");
    return base != nullptr ? base : "";
}

std::string postgresQuery (const std::string& url, const std::string& sql)
{
    PGconn* conn = PQconnectdb (url.c_str());
    if (PQstatus (conn) != CONNECTION_OK)
    {
        const std::string message = PQerrorMessage (conn);
        PQfinish (conn);
        throw std::runtime_error ("test cannot reach PostgreSQL: " + message);
    }
    PGresult* r = PQexec (conn, sql.c_str());
    const auto status = PQresultStatus (r);
    std::string value;
    if (status == PGRES_TUPLES_OK && PQntuples (r) > 0)
        value = PQgetvalue (r, 0, 0);
    const std::string message = PQerrorMessage (conn);
    PQclear (r);
    PQfinish (conn);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
        throw std::runtime_error ("test query failed: " + message);
    return value;
}

TestServer::TestServer (Settings s) : settings (std::move (s)), folder (makeFolder())
{
    if (settings.dataDir.empty())
        settings.dataDir = folder;
    if (settings.database.empty())
    {
        if (const auto base = postgresBase(); ! base.empty())
        {
            static std::atomic<int> counter { 0 };
            postgresDatabase = "kalmora_test_" + std::to_string (::getpid()) + "_" + std::to_string (++counter);
            postgresQuery (base + "/postgres", "CREATE DATABASE " + postgresDatabase);
            settings.database = base + "/" + postgresDatabase;
        }
        else
        {
            settings.database = "sqlite:" + folder + "/kalmora.db";
        }
    }
    start();
}

TestServer::~TestServer()
{
    stop();
    std::error_code ec;
    std::filesystem::remove_all (folder, ec);
    if (! postgresDatabase.empty())
    {
        try
        {
            postgresQuery (postgresBase() + "/postgres", "DROP DATABASE IF EXISTS " + postgresDatabase + " WITH (FORCE)");
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << e.what();
        }
    }
}

void TestServer::start()
{
    app = std::make_unique<ServerApp> (settings);
    app->start();
}

void TestServer::stop()
{
    if (app != nullptr)
        app->stop();
    app.reset();
}

std::string TestServer::baseUrl() const
{
    return "http://127.0.0.1:" + std::to_string (app->port()) + "/Kalmora/";
}

HttpClient TestServer::client (const std::string& sourceAddress) const
{
    return HttpClient (baseUrl(), sourceAddress);
}

std::int64_t TestServer::count (const std::string& table) const
{
    if (! postgresDatabase.empty())
        return std::stoll (postgresQuery (settings.database, "SELECT count(*) FROM " + table));

    const auto path = settings.database.substr (7);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        throw std::runtime_error ("cannot open " + path);
    sqlite3_busy_timeout (db, 5000);
    sqlite3_stmt* stmt = nullptr;
    const auto sql = "SELECT count(*) FROM " + table;
    std::int64_t n = -1;
    if (sqlite3_prepare_v2 (db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step (stmt) == SQLITE_ROW)
        n = sqlite3_column_int64 (stmt, 0);
    sqlite3_finalize (stmt);
    sqlite3_close (db);
    if (n < 0)
        throw std::runtime_error ("cannot count " + table);
    return n;
}

void TestServer::execute (const std::string& sql) const
{
    if (! postgresDatabase.empty())
    {
        postgresQuery (settings.database, sql);
        return;
    }
    const auto path = settings.database.substr (7);
    sqlite3* db = nullptr;
    sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_busy_timeout (db, 5000);
    char* error = nullptr;
    const auto rc = sqlite3_exec (db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error != nullptr ? error : "";
    sqlite3_free (error);
    sqlite3_close (db);
    if (rc != SQLITE_OK)
        throw std::runtime_error ("test SQL failed: " + message);
}

std::string TestServer::databaseBytes() const
{
    std::string all;
    if (! postgresDatabase.empty())
    {
        // What the tables hold, as text, stands in for the files of the cluster.
        for (const char* table : { "users", "sessions", "subjects", "creations", "guesses", "login_failures" })
            all += postgresQuery (settings.database,
                                  std::string ("SELECT coalesce(string_agg(t::text, E'\\n'), '') FROM ") + table + " t")
                   + "\n";
        return all;
    }
    const auto path = settings.database.substr (7);
    for (const auto& file : { path, path + "-wal" })
    {
        std::ifstream in (file, std::ios::binary);
        std::stringstream buffer;
        buffer << in.rdbuf();
        all += buffer.str();
    }
    return all;
}

//==============================================================================
std::string sampleTri()
{
    return "[1, [0.012500000186264514923, 0.016666667535901069641, 0.98750001192092895508, "
           "0.016666667535901069641, 0.012500000186264514923, 0.98333334922790527344, 12, 34, 56]]";
}

void createAccount (const HttpClient& client, const std::string& name, const std::string& password)
{
    const auto answer = client.post ("CreateUser.php", { { "username", name }, { "password", password } });
    ASSERT_EQ (answer.body, "succes") << "creating " << name;
}
