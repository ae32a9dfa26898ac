#include "TestDatabase.h"

#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>

namespace kalmora::server
{

namespace
{
    std::string makeFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "kalmora-server-test-XXXXXX").string();
        if (::mkdtemp (pattern.data()) == nullptr)
            throw std::runtime_error ("mkdtemp failed");
        return pattern;
    }

    /** Runs SQL on a SQLite file; the first column of the first row, if asked for. */
    std::string sqliteRun (const std::string& path, const std::string& sql, bool wantAnswer)
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        {
            sqlite3_close (db);
            throw std::runtime_error ("test cannot open " + path);
        }
        sqlite3_busy_timeout (db, 5000);
        std::string value, message;
        int rc = SQLITE_OK;
        if (wantAnswer)
        {
            sqlite3_stmt* stmt = nullptr;
            rc = sqlite3_prepare_v2 (db, sql.c_str(), -1, &stmt, nullptr);
            if (rc == SQLITE_OK)
            {
                rc = sqlite3_step (stmt);
                if (rc == SQLITE_ROW && sqlite3_column_text (stmt, 0) != nullptr)
                    value = reinterpret_cast<const char*> (sqlite3_column_text (stmt, 0));
                rc = rc == SQLITE_ROW || rc == SQLITE_DONE ? SQLITE_OK : rc;
            }
            if (rc != SQLITE_OK)
                message = sqlite3_errmsg (db);
            sqlite3_finalize (stmt);
        }
        else
        {
            char* error = nullptr;
            rc = sqlite3_exec (db, sql.c_str(), nullptr, nullptr, &error);
            message = error != nullptr ? error : "";
            sqlite3_free (error);
        }
        sqlite3_close (db);
        if (rc != SQLITE_OK)
            throw std::runtime_error ("test SQL failed: " + message + " in: " + sql);
        return value;
    }
}

//==============================================================================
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

std::string TestDatabase::postgresBase()
{
    const char* base = std::getenv ("KALMORA_TEST_POSTGRES");
    return base != nullptr ? base : "";
}

TestDatabase::Kind TestDatabase::fromEnvironment()
{
    return postgresBase().empty() ? Kind::sqlite : Kind::postgres;
}

TestDatabase::TestDatabase (Kind k, const std::string& where) : databaseKind (k), temporaryFolder (makeFolder())
{
    if (databaseKind == Kind::sqlite)
    {
        address = "sqlite:" + (where.empty() ? temporaryFolder : where) + "/kalmora.db";
        return;
    }
    const auto base = postgresBase();
    if (base.empty())
        throw std::runtime_error ("run through scripts/with-postgres.sh: KALMORA_TEST_POSTGRES is not set");
    static std::atomic<int> counter { 0 };
    postgresDatabase = "kalmora_test_" + std::to_string (::getpid()) + "_" + std::to_string (++counter);
    postgresQuery (base + "/postgres", "CREATE DATABASE " + postgresDatabase + (where.empty() ? "" : " TABLESPACE " + where));
    address = base + "/" + postgresDatabase;
}

TestDatabase::~TestDatabase()
{
    std::error_code ec;
    std::filesystem::remove_all (temporaryFolder, ec);
    if (postgresDatabase.empty())
        return;
    try
    {
        postgresQuery (postgresBase() + "/postgres", "DROP DATABASE IF EXISTS " + postgresDatabase + " WITH (FORCE)");
    }
    catch (...)
    {
        // A test that stopped the cluster leaves the database to the cluster's removal.
    }
}

std::string TestDatabase::query (const std::string& sql) const
{
    if (databaseKind == Kind::postgres)
        return postgresQuery (address, sql);
    return sqliteRun (address.substr (7), sql, true);
}

void TestDatabase::execute (const std::string& sql) const
{
    if (databaseKind == Kind::postgres)
        postgresQuery (address, sql);
    else
        sqliteRun (address.substr (7), sql, false);
}

} // namespace kalmora::server
