#include "server/PostgresStorage.h"

#include <libpq-fe.h>

#include <chrono>
#include <map>
#include <stdexcept>

namespace
{
    std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::seconds> (
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // The same versions as the SQLite schema; each entry moves one version up.
    const std::vector<const char*> migrations {
        R"SQL(
        CREATE TABLE users (
            id BIGSERIAL PRIMARY KEY,
            name TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL,
            created_at BIGINT NOT NULL,
            tri_created BIGINT NOT NULL DEFAULT 0,
            tri_solved BIGINT NOT NULL DEFAULT 0,
            tri_solve_seconds BIGINT NOT NULL DEFAULT 0,
            guesses_solved BIGINT NOT NULL DEFAULT 0,
            guess_solve_seconds BIGINT NOT NULL DEFAULT 0);
        CREATE TABLE sessions (
            user_id BIGINT NOT NULL REFERENCES users(id),
            address TEXT NOT NULL,
            device_id TEXT NOT NULL,
            created_at BIGINT NOT NULL,
            PRIMARY KEY (user_id, address, device_id));
        CREATE TABLE subjects (
            id BIGSERIAL PRIMARY KEY,
            word TEXT NOT NULL UNIQUE);
        CREATE TABLE creations (
            id BIGSERIAL PRIMARY KEY,
            user_id BIGINT NOT NULL REFERENCES users(id),
            subject_id BIGINT NOT NULL REFERENCES subjects(id),
            data TEXT NOT NULL,
            created_at BIGINT NOT NULL);
        CREATE TABLE guesses (
            id BIGSERIAL PRIMARY KEY,
            user_id BIGINT NOT NULL REFERENCES users(id),
            creation_id BIGINT NOT NULL REFERENCES creations(id),
            answer TEXT NOT NULL,
            verdict INTEGER NOT NULL,
            timespent BIGINT NOT NULL,
            hints BIGINT NOT NULL,
            tries BIGINT NOT NULL,
            created_at BIGINT NOT NULL);
        CREATE TABLE solves (
            user_id BIGINT NOT NULL REFERENCES users(id),
            creation_id BIGINT NOT NULL REFERENCES creations(id),
            PRIMARY KEY (user_id, creation_id));
        CREATE TABLE login_failures (
            key TEXT NOT NULL,
            at BIGINT NOT NULL);
        CREATE INDEX login_failures_key ON login_failures (key, at);
        )SQL",
    };

    /** Any lock number will do, as long as every server process uses the same one. */
    const char* const migrationLock = "SELECT pg_advisory_xact_lock(7262517)";
}

//==============================================================================
class PostgresStorage::Result
{
public:
    explicit Result (PGresult* r) : result (r) {}
    Result (Result&& other) noexcept : result (other.result) { other.result = nullptr; }
    ~Result() { PQclear (result); }

    int rows() const { return PQntuples (result); }
    std::string text (int row, int column) const
    {
        return std::string (PQgetvalue (result, row, column), (size_t) PQgetlength (result, row, column));
    }
    std::int64_t integer (int row, int column) const { return std::stoll (PQgetvalue (result, row, column)); }
    bool isNull (int row, int column) const { return PQgetisnull (result, row, column) != 0; }
    PGresult* get() const { return result; }

private:
    PGresult* result;
};

//==============================================================================
class PostgresStorage::Connection
{
public:
    explicit Connection (const std::string& url) : conn (PQconnectdb (url.c_str()))
    {
        if (PQstatus (conn) != CONNECTION_OK)
        {
            // libpq's message names host and user, never the password.
            const std::string message = PQerrorMessage (conn);
            PQfinish (conn);
            throw std::runtime_error ("cannot connect to PostgreSQL: " + message);
        }
        exec ("SET client_min_messages = warning");
        // Creations are stored compressed; lz4 costs a fraction of the default pglz's processor time.
        // A server built without lz4 refuses the setting and keeps its default.
        Result lz4 (PQexec (conn, "SET default_toast_compression = lz4"));
    }

    ~Connection() { PQfinish (conn); }

    void exec (const char* sql)
    {
        Result r (PQexec (conn, sql));
        check (r, sql);
    }

    /** Runs a statement, prepared once per connection, with every value passed as a parameter. */
    Result run (const char* sql, std::initializer_list<std::string> params)
    {
        auto& name = prepared[sql];
        if (name.empty())
        {
            const auto candidate = "k" + std::to_string (prepared.size());
            Result p (PQprepare (conn, candidate.c_str(), sql, (int) params.size(), nullptr));
            check (p, sql);
            name = candidate;
        }
        std::vector<const char*> values;
        std::vector<int> lengths;
        for (const auto& p : params)
        {
            values.push_back (p.c_str());
            lengths.push_back ((int) p.size());
        }
        Result r (PQexecPrepared (conn, name.c_str(), (int) values.size(), values.data(), lengths.data(), nullptr, 0));
        check (r, sql);
        return r;
    }

    bool isBroken() const { return PQstatus (conn) != CONNECTION_OK; }

private:
    PGconn* conn;
    std::map<const char*, std::string> prepared;

    void check (Result& r, const char* sql)
    {
        const auto status = PQresultStatus (r.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw std::runtime_error (std::string ("PostgreSQL: ") + PQerrorMessage (conn) + " in: "
                                      + std::string (sql).substr (0, 60));
    }
};

//==============================================================================
class PostgresStorage::Lease
{
public:
    Lease (PostgresStorage& s, std::unique_ptr<Connection> c) : owner (s), connection (std::move (c)) {}
    Lease (Lease&&) = default;

    ~Lease()
    {
        if (connection == nullptr)
            return;
        // A connection the server lost is replaced rather than handed out again.
        if (connection->isBroken())
        {
            try
            {
                connection = std::make_unique<Connection> (owner.url);
            }
            catch (...)
            {
                return;   // the pool shrinks by one; later leases still find the others
            }
        }
        std::lock_guard<std::mutex> guard (owner.poolLock);
        owner.idle.push_back (std::move (connection));
        owner.poolFree.notify_one();
    }

    Connection& operator*() { return *connection; }
    Connection* operator->() { return connection.get(); }

private:
    PostgresStorage& owner;
    std::unique_ptr<Connection> connection;
};

//==============================================================================
class PostgresStorage::Transaction
{
public:
    explicit Transaction (Connection& c) : connection (c) { connection.exec ("BEGIN"); }

    ~Transaction()
    {
        if (! committed)
        {
            try
            {
                connection.exec ("ROLLBACK");
            }
            catch (...)
            {
            }
        }
    }

    void commit()
    {
        connection.exec ("COMMIT");
        committed = true;
    }

private:
    Connection& connection;
    bool committed = false;
};

//==============================================================================
namespace
{
    std::string str (std::int64_t v) { return std::to_string (v); }
}

/** The player named $1 if logged in from address $2; also the first part of the statements that act for a player. */
#define LOGGED_IN_PLAYER_SQL "SELECT users.id FROM users JOIN sessions ON sessions.user_id = users.id " \
                             "WHERE users.name = $1 AND sessions.address = $2 LIMIT 1"

PostgresStorage::PostgresStorage (const std::string& u, unsigned poolSize) : url (u)
{
    auto first = std::make_unique<Connection> (url);
    migrate (*first);
    idle.push_back (std::move (first));
    for (unsigned i = 1; i < std::max (1u, poolSize); ++i)
        idle.push_back (std::make_unique<Connection> (url));
}

PostgresStorage::~PostgresStorage()
{
    std::lock_guard<std::mutex> guard (poolLock);
    idle.clear();
}

PostgresStorage::Lease PostgresStorage::lease()
{
    std::unique_lock<std::mutex> guard (poolLock);
    if (! poolFree.wait_for (guard, std::chrono::seconds (30), [this] { return ! idle.empty(); }))
        throw std::runtime_error ("no PostgreSQL connection free");
    auto c = std::move (idle.back());
    idle.pop_back();
    return Lease (*this, std::move (c));
}

void PostgresStorage::migrate (Connection& c)
{
    // Several processes may start at once: the lock lets one of them migrate, the others then find it done.
    Transaction tx (c);
    c.exec (migrationLock);
    c.exec ("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    std::int64_t version = 0;
    {
        auto r = c.run ("SELECT version FROM schema_version", {});
        if (r.rows() > 0)
            version = r.integer (0, 0);
        else
            c.exec ("INSERT INTO schema_version (version) VALUES (0)");
    }
    if (version > (std::int64_t) migrations.size())
        throw std::runtime_error ("the database was made by a newer server (schema version "
                                  + std::to_string (version) + ")");
    for (auto v = version; v < (std::int64_t) migrations.size(); ++v)
        c.exec (migrations[(size_t) v]);
    c.run ("UPDATE schema_version SET version = $1", { str ((std::int64_t) migrations.size()) });
    tx.commit();
}

//==============================================================================
std::vector<Storage::Subject> PostgresStorage::syncSubjects (const std::vector<std::string>& words)
{
    auto c = lease();
    Transaction tx (*c);
    std::vector<Subject> result;
    result.reserve (words.size());
    for (const auto& word : words)
    {
        c->run ("INSERT INTO subjects (word) VALUES ($1) ON CONFLICT (word) DO NOTHING", { word });
        auto r = c->run ("SELECT id FROM subjects WHERE word = $1", { word });
        if (r.rows() == 0)
            throw std::runtime_error ("subject vanished: " + word);
        result.push_back ({ r.integer (0, 0), word });
    }
    tx.commit();
    return result;
}

std::optional<Storage::User> PostgresStorage::findUser (const std::string& name)
{
    auto c = lease();
    auto r = c->run ("SELECT id, name, password_hash FROM users WHERE name = $1", { name });
    if (r.rows() == 0)
        return std::nullopt;
    return User { r.integer (0, 0), r.text (0, 1), r.text (0, 2) };
}

Storage::CreateResult PostgresStorage::createUser (const std::string& name, const std::string& passwordHash,
                                                   const std::string* address, const std::string& deviceId)
{
    auto c = lease();
    Transaction tx (*c);
    auto r = c->run ("INSERT INTO users (name, password_hash, created_at) VALUES ($1, $2, $3) "
                     "ON CONFLICT (name) DO NOTHING RETURNING id",
                     { name, passwordHash, str (now()) });
    if (r.rows() == 0)
        return CreateResult::nameTaken;
    if (address != nullptr)
        c->run ("INSERT INTO sessions (user_id, address, device_id, created_at) VALUES ($1, $2, $3, $4) "
                "ON CONFLICT (user_id, address, device_id) DO UPDATE SET created_at = EXCLUDED.created_at",
                { str (r.integer (0, 0)), *address, deviceId, str (now()) });
    tx.commit();
    return CreateResult::created;
}

void PostgresStorage::setPasswordHash (std::int64_t userId, const std::string& passwordHash)
{
    auto c = lease();
    c->run ("UPDATE users SET password_hash = $1 WHERE id = $2", { passwordHash, str (userId) });
}

void PostgresStorage::startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                                    bool exclusive)
{
    auto c = lease();
    Transaction tx (*c);
    if (exclusive)
        c->run ("DELETE FROM sessions WHERE user_id = $1 AND address <> $2", { str (userId), address });
    c->run ("INSERT INTO sessions (user_id, address, device_id, created_at) VALUES ($1, $2, $3, $4) "
            "ON CONFLICT (user_id, address, device_id) DO UPDATE SET created_at = EXCLUDED.created_at",
            { str (userId), address, deviceId, str (now()) });
    tx.commit();
}

void PostgresStorage::endSession (std::int64_t userId, const std::string& address, const std::string& deviceId)
{
    auto c = lease();
    c->run ("DELETE FROM sessions WHERE user_id = $1 AND address = $2 AND (device_id = $3 OR device_id = '')",
            { str (userId), address, deviceId });
}

std::optional<std::int64_t> PostgresStorage::loggedInUser (const std::string& name, const std::string& address)
{
    auto c = lease();
    auto r = c->run (LOGGED_IN_PLAYER_SQL, { name, address });
    if (r.rows() == 0)
        return std::nullopt;
    return r.integer (0, 0);
}

std::optional<std::int64_t> PostgresStorage::addCreation (const std::string& name, const std::string& address,
                                                          std::int64_t subjectId, const std::string& data)
{
    // The log-in check, the creation and the player's count in one statement: one transaction, one round trip.
    auto c = lease();
    auto r = c->run ("WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
                     "made AS (INSERT INTO creations (user_id, subject_id, data, created_at) "
                     "SELECT id, $3::bigint, $4::text, $5::bigint FROM player RETURNING id, user_id), "
                     "counted AS (UPDATE users SET tri_created = tri_created + 1 "
                     "WHERE id IN (SELECT user_id FROM made)) "
                     "SELECT id FROM made",
                     { name, address, str (subjectId), data, str (now()) });
    if (r.rows() == 0)
        return std::nullopt;
    return r.integer (0, 0);
}

std::optional<Storage::GuessTarget> PostgresStorage::findGuessTarget (std::int64_t creationId)
{
    auto c = lease();
    auto r = c->run ("SELECT creations.id, creations.subject_id, subjects.word FROM creations "
                     "JOIN subjects ON subjects.id = creations.subject_id WHERE creations.id = $1",
                     { str (creationId) });
    if (r.rows() == 0)
        return std::nullopt;
    return GuessTarget { r.integer (0, 0), r.integer (0, 1), r.text (0, 2) };
}

std::optional<Storage::Creation> PostgresStorage::randomCreation()
{
    // Numbers are never reused; where a failed insert left a gap, the next number above the pick stands in.
    auto c = lease();
    auto r = c->run ("SELECT creations.id, creations.user_id, users.name, creations.subject_id, creations.data "
                     "FROM creations JOIN users ON users.id = creations.user_id "
                     "WHERE creations.id >= (SELECT floor(random() * max(id))::bigint + 1 FROM creations) "
                     "ORDER BY creations.id LIMIT 1",
                     {});
    if (r.rows() == 0)
        return std::nullopt;
    return Creation { r.integer (0, 0), r.integer (0, 1), r.text (0, 2), r.integer (0, 3), r.text (0, 4) };
}

bool PostgresStorage::recordGuess (const std::string& name, const std::string& address, const Guess& g)
{
    // One statement, so one transaction and one round trip: the log-in check, the guess, the first
    // solve of someone else's creation, and both players' counters when that solve is new. The two
    // players' rows are locked in the order of their numbers, so two players solving each other's
    // creations at once cannot deadlock.
    auto c = lease();
    auto r = c->run ("WITH player AS (" LOGGED_IN_PLAYER_SQL "), "
                     "guess AS (INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, created_at) "
                     "SELECT id, $3::bigint, $4::text, $5::integer, $6::bigint, $7::bigint, $8::bigint, $9::bigint "
                     "FROM player RETURNING user_id), "
                     "solve AS (INSERT INTO solves (user_id, creation_id) "
                     "SELECT user_id, $3::bigint FROM guess WHERE $5::integer = 1 "
                     "AND EXISTS (SELECT 1 FROM creations WHERE id = $3::bigint AND creations.user_id <> guess.user_id) "
                     "ON CONFLICT DO NOTHING RETURNING user_id), "
                     "players AS (SELECT id FROM users WHERE EXISTS (SELECT 1 FROM solve) "
                     "AND id IN ((SELECT user_id FROM solve), (SELECT user_id FROM creations WHERE id = $3::bigint)) "
                     "ORDER BY id FOR NO KEY UPDATE), "
                     "counted AS (UPDATE users SET "
                     "guesses_solved = guesses_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 1 ELSE 0 END, "
                     "guess_solve_seconds = guess_solve_seconds "
                     "+ CASE WHEN id = (SELECT user_id FROM solve) THEN $10::bigint ELSE 0 END, "
                     "tri_solved = tri_solved + CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE 1 END, "
                     "tri_solve_seconds = tri_solve_seconds "
                     "+ CASE WHEN id = (SELECT user_id FROM solve) THEN 0 ELSE $10::bigint END "
                     "WHERE id IN (SELECT id FROM players)) "
                     "SELECT user_id FROM guess",
                     { name, address, str (g.creationId), g.answer, g.right ? "1" : "0", str (g.timeSpent),
                       str (g.hints), str (g.tries), str (now()), str (std::max<std::int64_t> (0, g.timeSpent)) });
    return r.rows() > 0;
}

std::optional<Storage::Stats> PostgresStorage::stats (const std::string& name)
{
    auto c = lease();
    auto r = c->run ("SELECT tri_created, tri_solved, tri_solve_seconds, guesses_solved, guess_solve_seconds "
                     "FROM users WHERE name = $1",
                     { name });
    if (r.rows() == 0)
        return std::nullopt;
    return Stats { r.integer (0, 0), r.integer (0, 1), r.integer (0, 2), r.integer (0, 3), r.integer (0, 4) };
}

int PostgresStorage::recentFailures (const std::string& key, int windowSeconds)
{
    auto c = lease();
    auto r = c->run ("SELECT count(*) FROM login_failures WHERE key = $1 AND at > $2",
                     { key, str (now() - windowSeconds) });
    return (int) r.integer (0, 0);
}

void PostgresStorage::recordFailure (const std::vector<std::string>& keys, int windowSeconds)
{
    auto c = lease();
    Transaction tx (*c);
    const auto t = now();
    // Only the window is kept, so names tried once and never again do not pile up.
    c->run ("DELETE FROM login_failures WHERE at <= $1", { str (t - windowSeconds) });
    for (const auto& key : keys)
        c->run ("INSERT INTO login_failures (key, at) VALUES ($1, $2)", { key, str (t) });
    tx.commit();
}
