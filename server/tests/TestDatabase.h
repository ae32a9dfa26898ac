#pragma once

#include <cstdint>
#include <string>

namespace kalmora::server
{

/** A fresh, empty database for one test: a SQLite file in a temporary folder, or, when KALMORA_TEST_POSTGRES
    names a PostgreSQL server ("postgresql://user:password@127.0.0.1:PORT"), a database of its own created
    there. Removed again with the object. Reads go through connections of the test's own. */
class TestDatabase
{
public:
    enum class Kind { sqlite, postgres };

    /** The kind KALMORA_TEST_POSTGRES selects. */
    static Kind fromEnvironment();
    /** The PostgreSQL server named by KALMORA_TEST_POSTGRES, or empty. */
    static std::string postgresBase();

    /** `where`, if given, is the folder of the SQLite file, or the PostgreSQL tablespace of the new database. */
    explicit TestDatabase (Kind kind = fromEnvironment(), const std::string& where = {});
    ~TestDatabase();

    TestDatabase (const TestDatabase&) = delete;
    TestDatabase& operator= (const TestDatabase&) = delete;

    Kind kind() const { return databaseKind; }
    /** The address the server takes ("sqlite:PATH" or "postgresql://..."). */
    const std::string& url() const { return address; }
    /** The temporary folder of this database (and of anything else the test keeps beside it). */
    const std::string& folder() const { return temporaryFolder; }

    /** The first column of the first row of the query's answer, as text ("" if there is none). */
    std::string query (const std::string& sql) const;
    std::int64_t count (const std::string& table) const { return std::stoll (query ("SELECT count(*) FROM " + table)); }
    /** Runs statements without reading an answer. */
    void execute (const std::string& sql) const;

private:
    Kind databaseKind;
    std::string temporaryFolder, address, postgresDatabase;
};

/** Runs SQL on a PostgreSQL database and returns the first column of the first row ("" if none). */
std::string postgresQuery (const std::string& url, const std::string& sql);

} // namespace kalmora::server
