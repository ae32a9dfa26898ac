/*
 * Opens a database that must already exist, SQLite or PostgreSQL by the address's prefix, and
 * keeps the connection only if its schema version equals this program's. For a fill, the storage
 * is opened and let go first, which creates or upgrades the tables; the version check then runs
 * for both uses. The check for tables alone connects the same way but accepts other versions. The
 * text helpers tell addresses apart, hide passwords for printing and add one to an address.
 */
#include "server/storage/SqlDatabase.h"

#include "server/base/Clock.h"
#include "server/storage/DataTables.h"
#include "server/storage/postgres/PostgresConnection.h"
#include "server/storage/Schema.h"
#include "server/storage/sqlite/SqliteConnection.h"
#include "server/storage/Storage.h"

#include <algorithm>
#include <stdexcept>
#include <sys/stat.h>

namespace kalmora::server
{

namespace
{
    const char* const noTables = "the database holds no Kalmora tables";

    /** Refuses a database whose tables are not this version's: an older one is upgraded by starting its
        server once (a source is never changed here), a newer one needs a newer kalmora-admin. */
    void checkVersion (SqlConnection& c)
    {
        std::int64_t version = -1;
        try
        {
            const auto rows = c.run ("SELECT version FROM schema_version");
            // A version table without a row counts as version 0, so it is refused as older.
            version = rows.empty() ? 0 : rows.integer (0, 0);
        }
        catch (const std::exception&)
        {
            throw std::runtime_error (noTables);
        }
        if (version > Schema::currentVersion())
            throw std::runtime_error ("the database was made by a newer server (schema version " + std::to_string (version)
                                      + "); use the kalmora-admin of that version");
        if (version < Schema::currentVersion())
            throw std::runtime_error ("the database has the tables of an older server (schema version " + std::to_string (version)
                                      + "); start this version's server on it once to upgrade them, then try again");
    }

    /** A connection to a database that exists: a SQLite file is never created here. */
    std::unique_ptr<SqlConnection> connectExisting (const std::string& url, std::timed_mutex& writerLock, std::chrono::milliseconds timeout)
    {
        if (const auto path = SqlDatabase::sqlitePath (url); ! path.empty())
        {
            // stat() follows links, so a link to a regular file passes; a missing path or a
            // directory is refused before any connection is made.
            struct stat st {};
            if (::stat (path.c_str(), &st) != 0 || ! S_ISREG (st.st_mode))
                throw std::runtime_error ("there is no SQLite database at " + path);
            return std::make_unique<SqliteConnection> (path, writerLock, timeout);
        }
        if (SqlDatabase::isPostgres (url))
            return std::make_unique<PostgresConnection> (url, timeout);
        SqlDatabase::unsupported();
    }
}

//==============================================================================
SqlDatabase::SqlDatabase (const std::string& url, Use use, std::chrono::milliseconds timeout)
{
    if (use == Use::fill)
    {
        // The server's own start creates the file (private to its user) and the tables.
        Storage::Options options;
        options.timeout = timeout;
        Storage::open (url, options, Clock::system()).reset();
    }
    open = connectExisting (url, writerLock, timeout);
    checkVersion (*open);
}

void SqlDatabase::requireTables (const std::string& url, std::chrono::milliseconds timeout)
{
    std::timed_mutex lock;
    const auto connection = connectExisting (url, lock, timeout);
    const auto tables = DataTables::present (*connection);
    // The binary search relies on the names being sorted.
    if (! std::binary_search (tables.begin(), tables.end(), std::string ("schema_version")))
        throw std::runtime_error (noTables);
}

std::string SqlDatabase::sqlitePath (const std::string& url)
{
    // The prefix is 7 characters long: "sqlite:game.db" gives "game.db", and a bare "sqlite:"
    // gives an empty path, which connectExisting() takes as not SQLite.
    return url.rfind ("sqlite:", 0) == 0 ? url.substr (7) : std::string();
}

bool SqlDatabase::isPostgres (const std::string& url)
{
    return url.rfind ("postgresql://", 0) == 0 || url.rfind ("postgres://", 0) == 0;
}

void SqlDatabase::unsupported()
{
    throw std::runtime_error ("unsupported database address (use sqlite:PATH or postgresql://...)");
}

std::string SqlDatabase::printable (const std::string& url)
{
    auto out = url;
    if (const auto scheme = out.find ("://"); scheme != std::string::npos)
    {
        const auto end = out.find_first_of ("/?", scheme + 3);
        const auto at = out.rfind ('@', end);
        if (at != std::string::npos && at > scheme)
            if (const auto colon = out.find (':', scheme + 3); colon < at)
                out.erase (colon, at - colon);
    }
    // A password given as a parameter takes the whole query with it, other parameters too.
    if (const auto query = out.find ('?'); query != std::string::npos && out.find ("password=", query) != std::string::npos)
        out.erase (query);
    return out;
}

std::string SqlDatabase::withPassword (const std::string& url, const std::string& password)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const unsigned char c : password)
    {
        // These characters stand for themselves in a URI; every other byte becomes % and two hex
        // digits, so "a@b" gives "a%40b". Reading bytes as unsigned keeps both indexes into hex
        // within 0 to 15.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~')
            encoded += (char) c;
        else
            encoded += { '%', hex[c >> 4], hex[c & 15] };
    }
    return url + (url.find ('?') == std::string::npos ? "?" : "&") + "password=" + encoded;
}

} // namespace kalmora::server
