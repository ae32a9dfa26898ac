/*
 * Keeps all server data in one SQLite file. An operation leases a connection from a fixed pool,
 * waiting if none is idle, and runs cached prepared statements on it. Writes also hold a
 * process-wide lock for the whole transaction, which rolls back unless it is committed. Because
 * declarations are destroyed in reverse, statements are reset first, then the transaction ends,
 * then the connection returns to the pool. A background thread with a connection of its own moves
 * the write-ahead log into the main file, so commits do not have to.
 */
#include "server/SqliteStorage.h"

#include <sodium.h>
#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <stdexcept>
#include <sys/stat.h>

namespace
{
    // Whole seconds since the Unix epoch from the system clock; the timestamps in the tables are
    // in this unit.
    std::int64_t now()
    {
        return std::chrono::duration_cast<std::chrono::seconds> (
                   std::chrono::system_clock::now().time_since_epoch())
            .count();
    }

    // Creates the folders above the file, outermost first, open to the owner alone. For
    // /data/game/main.db it tries /data and then /data/game; the last part is the file and is left
    // to SQLite. The search starts at 1 so that a leading slash does not yield an empty name. A
    // folder that already exists is accepted.
    void makeParentFolders (const std::string& path)
    {
        for (size_t slash = path.find ('/', 1); slash != std::string::npos; slash = path.find ('/', slash + 1))
        {
            const auto folder = path.substr (0, slash);
            if (::mkdir (folder.c_str(), 0700) != 0 && errno != EEXIST)
                throw std::runtime_error ("cannot create folder " + folder);
        }
    }

    // Each entry moves the schema one version up; never edit a released entry, append a new one.
    const std::vector<const char*> migrations {
        R"SQL(
        CREATE TABLE users (
            id INTEGER PRIMARY KEY,
            name TEXT NOT NULL UNIQUE,
            password_hash TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            tri_created INTEGER NOT NULL DEFAULT 0,
            tri_solved INTEGER NOT NULL DEFAULT 0,
            tri_solve_seconds INTEGER NOT NULL DEFAULT 0,
            guesses_solved INTEGER NOT NULL DEFAULT 0,
            guess_solve_seconds INTEGER NOT NULL DEFAULT 0);
        CREATE TABLE sessions (
            user_id INTEGER NOT NULL REFERENCES users(id),
            address TEXT NOT NULL,
            device_id TEXT NOT NULL,
            created_at INTEGER NOT NULL,
            PRIMARY KEY (user_id, address, device_id)) WITHOUT ROWID;
        CREATE TABLE subjects (
            id INTEGER PRIMARY KEY,
            word TEXT NOT NULL UNIQUE);
        CREATE TABLE creations (
            id INTEGER PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(id),
            subject_id INTEGER NOT NULL REFERENCES subjects(id),
            data TEXT NOT NULL,
            created_at INTEGER NOT NULL);
        CREATE TABLE guesses (
            id INTEGER PRIMARY KEY,
            user_id INTEGER NOT NULL REFERENCES users(id),
            creation_id INTEGER NOT NULL REFERENCES creations(id),
            answer TEXT NOT NULL,
            verdict INTEGER NOT NULL,
            timespent INTEGER NOT NULL,
            hints INTEGER NOT NULL,
            tries INTEGER NOT NULL,
            created_at INTEGER NOT NULL);
        CREATE TABLE solves (
            user_id INTEGER NOT NULL REFERENCES users(id),
            creation_id INTEGER NOT NULL REFERENCES creations(id),
            PRIMARY KEY (user_id, creation_id)) WITHOUT ROWID;
        CREATE TABLE login_failures (
            key TEXT NOT NULL,
            at INTEGER NOT NULL);
        CREATE INDEX login_failures_key ON login_failures (key, at);
        )SQL",
    };
}

//==============================================================================
class SqliteStorage::Connection
{
public:
    // Opens the file, creating it if needed, and applies the settings that SQLite keeps per
    // connection, which is why each connection runs them. SQLITE_OPEN_NOMUTEX turns off SQLite's
    // own locking of the connection, so two threads must not use it at once; the leases see to
    // that.
    explicit Connection (const std::string& path)
    {
        if (sqlite3_open_v2 (path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                             nullptr)
            != SQLITE_OK)
        {
            // On a failed open SQLite usually still hands out a handle that carries the message
            // and has to be closed; it is null only when memory ran out.
            const std::string message = db != nullptr ? sqlite3_errmsg (db) : "out of memory";
            sqlite3_close (db);
            throw std::runtime_error ("cannot open SQLite database " + path + ": " + message);
        }
        // Waits up to five seconds for a lock held elsewhere, by another process for example,
        // before a statement fails as busy.
        sqlite3_busy_timeout (db, 5000);
        exec ("PRAGMA journal_mode = WAL");
        // WAL with NORMAL keeps every commit across a crash of the process; only a power cut can drop the last ones.
        exec ("PRAGMA synchronous = NORMAL");
        // Off by default in SQLite. With it, a creation for an unknown subject or a guess for an
        // unknown creation is refused, and step() throws.
        exec ("PRAGMA foreign_keys = ON");
        // Turns off the checkpoints that commits would otherwise run; checkpointLoop does that
        // work, and without it the log would keep growing.
        exec ("PRAGMA wal_autocheckpoint = 0");
    }

    ~Connection()
    {
        // Statements go first, because sqlite3_close refuses to close a connection that still has
        // any.
        for (auto& entry : statements)
            sqlite3_finalize (entry.second);
        sqlite3_close (db);
    }

    // Runs one or more statements that need no parameters and give no rows of interest, such as a
    // whole migration. The error text belongs to SQLite and is copied before it is freed.
    void exec (const char* sql)
    {
        char* error = nullptr;
        if (sqlite3_exec (db, sql, nullptr, nullptr, &error) != SQLITE_OK)
        {
            const std::string message = error != nullptr ? error : "unknown error";
            sqlite3_free (error);
            throw std::runtime_error ("SQLite: " + message);
        }
    }

    /** A prepared statement kept for the connection's life, reset before reuse. */
    sqlite3_stmt* prepare (const char* sql)
    {
        // The key is the pointer and not the text, so callers must pass string literals: the
        // address of a temporary string could later hold other SQL and would find the wrong
        // statement. A failed prepare leaves the slot null, and the next call tries again.
        auto& slot = statements[sql];
        if (slot == nullptr && sqlite3_prepare_v3 (db, sql, -1, SQLITE_PREPARE_PERSISTENT, &slot, nullptr) != SQLITE_OK)
            throw std::runtime_error (std::string ("SQLite prepare: ") + sqlite3_errmsg (db));
        return slot;
    }

    sqlite3* db = nullptr;

private:
    std::map<const char*, sqlite3_stmt*> statements;
};

//==============================================================================
class SqliteStorage::Statement
{
public:
    // Borrows the cached statement from the connection. Two Statement objects for the same literal
    // must not be alive together on one connection, since they would share one cursor and one set
    // of bindings.
    Statement (Connection& c, const char* sql) : connection (c), stmt (c.prepare (sql)) {}

    ~Statement()
    {
        // Resetting ends a read that stopped before its last row, which would otherwise keep its
        // snapshot open and hold back checkpoints. The bindings are cleared because they may point
        // into strings that are about to go.
        sqlite3_reset (stmt);
        sqlite3_clear_bindings (stmt);
    }

    Statement& bind (int index, std::int64_t value)
    {
        sqlite3_bind_int64 (stmt, index, value);
        return *this;
    }

    Statement& bind (int index, const std::string& value)
    {
        // SQLITE_STATIC makes SQLite keep the pointer without copying, so the string must outlive
        // this Statement. Never bind a temporary here.
        sqlite3_bind_text (stmt, index, value.data(), (int) value.size(), SQLITE_STATIC);
        return *this;
    }

    /** True while there is a row; throws on errors, so a failed write is never taken for success. */
    bool step()
    {
        const int rc = sqlite3_step (stmt);
        if (rc == SQLITE_ROW)
            return true;
        if (rc == SQLITE_DONE)
            return false;
        lastCode = rc;
        throw std::runtime_error (std::string ("SQLite: ") + sqlite3_errmsg (connection.db));
    }

    /** Steps a write; returns false only for a broken UNIQUE or PRIMARY KEY constraint. */
    bool stepUnique()
    {
        const int rc = sqlite3_step (stmt);
        if (rc == SQLITE_DONE || rc == SQLITE_ROW)
            return true;
        // The extended code is needed because the plain one is the same for all constraints; a
        // missing foreign key, for example, must throw and not be taken for a duplicate.
        if (sqlite3_extended_errcode (connection.db) == SQLITE_CONSTRAINT_UNIQUE
            || sqlite3_extended_errcode (connection.db) == SQLITE_CONSTRAINT_PRIMARYKEY)
            return false;
        throw std::runtime_error (std::string ("SQLite: ") + sqlite3_errmsg (connection.db));
    }

    std::int64_t integer (int column) const { return sqlite3_column_int64 (stmt, column); }

    std::string text (int column) const
    {
        // The text is fetched before its length, since fetching may convert the value and change
        // the byte count. NULL becomes an empty string, and the explicit length keeps embedded
        // zero bytes.
        const auto* p = reinterpret_cast<const char*> (sqlite3_column_text (stmt, column));
        return p == nullptr ? std::string() : std::string (p, (size_t) sqlite3_column_bytes (stmt, column));
    }

    int lastCode = SQLITE_OK;

private:
    Connection& connection;
    sqlite3_stmt* stmt;
};

//==============================================================================
class SqliteStorage::Lease
{
public:
    Lease (SqliteStorage& s, std::unique_ptr<Connection> c) : owner (s), connection (std::move (c)) {}
    // Moving empties the source's pointer, so only the last holder gives the connection back.
    Lease (Lease&&) = default;

    ~Lease()
    {
        if (connection == nullptr)
            return;
        std::lock_guard<std::mutex> guard (owner.poolLock);
        // Back in the pool under the lock; one waiter is woken, as one connection serves one
        // caller.
        owner.idle.push_back (std::move (connection));
        owner.poolFree.notify_one();
    }

    Connection& operator*() { return *connection; }

private:
    // The storage must outlive its leases, because the destructor uses the pool through this
    // reference.
    SqliteStorage& owner;
    std::unique_ptr<Connection> connection;
};

//==============================================================================
class SqliteStorage::WriteTransaction
{
public:
    // Takes the process-wide lock before BEGIN, so writers of this process queue on the mutex and
    // not in SQLite's busy wait. Callers lease their connection first and then come here; taking
    // the two in the other order could let a writer wait for a connection whose holder waits for
    // the lock.
    WriteTransaction (SqliteStorage& s, Connection& c) : guard (s.writeLock), connection (c)
    {
        // IMMEDIATE claims the write lock at once. A plain BEGIN would start as a reader and could
        // fail as busy when it first writes, after its checks have been made.
        connection.exec ("BEGIN IMMEDIATE");
    }

    ~WriteTransaction()
    {
        // The result is ignored, because a destructor must not throw and SQLite may already have
        // rolled back by itself after an error. The mutex is released only after this.
        if (! committed)
            sqlite3_exec (connection.db, "ROLLBACK", nullptr, nullptr, nullptr);
    }

    void commit()
    {
        connection.exec ("COMMIT");
        // Set after COMMIT succeeded; if it throws, the destructor still rolls back.
        committed = true;
    }

private:
    std::lock_guard<std::mutex> guard;
    Connection& connection;
    bool committed = false;
};

//==============================================================================
SqliteStorage::SqliteStorage (const std::string& path, unsigned poolSize)
{
    if (path.empty())
        throw std::runtime_error ("empty SQLite path");
    makeParentFolders (path);

    // One connection brings the schema up to date before the others are opened, so none of them
    // meets an old schema.
    auto first = std::make_unique<Connection> (path);
    migrate (*first);
    idle.push_back (std::move (first));
    // Counts from 1 because the first connection is already in the pool; a poolSize of 0 is
    // treated as 1, since an empty pool would make every lease wait forever.
    for (unsigned i = 1; i < std::max (1u, poolSize); ++i)
        idle.push_back (std::make_unique<Connection> (path));

    checkpointConnection = std::make_unique<Connection> (path);
    // Started last, when the connection it uses exists. A failure earlier in the constructor
    // therefore leaves no running thread behind.
    checkpointer = std::thread ([this] { checkpointLoop(); });
}

// No lease may be outstanding here, since a lease returns its connection to this object.
SqliteStorage::~SqliteStorage()
{
    {
        std::lock_guard<std::mutex> guard (checkpointLock);
        // Changed under the lock, so the loop cannot miss it between testing the flag and starting
        // to wait.
        stopping = true;
    }
    checkpointWake.notify_one();
    checkpointer.join();
    // Safe to close only after the join, as the thread works on this connection. It must also be
    // gone before the pool is cleared, so that a pool connection is the last one.
    checkpointConnection.reset();

    // Closing the last connection checkpoints the WAL into the main file and removes it.
    std::lock_guard<std::mutex> guard (poolLock);
    idle.clear();
}

// Copies finished commits from the log to the main file about four times a second. The lock is
// held during the copying and given up while waiting, so the destructor may wait for one round to
// end. A stop during the wait still runs one more round.
void SqliteStorage::checkpointLoop()
{
    std::unique_lock<std::mutex> guard (checkpointLock);
    while (! stopping)
    {
        checkpointWake.wait_for (guard, std::chrono::milliseconds (250), [this] { return stopping; });
        // PASSIVE never blocks writers; what it cannot copy now it copies next time.
        sqlite3_wal_checkpoint_v2 (checkpointConnection->db, nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    }
}

// The version this program brings a database to: the number of entries in migrations.
int SqliteStorage::schemaVersion()
{
    return (int) migrations.size();
}

// Takes the most recently returned connection, whose cached statements are the likeliest to be
// ready. There is no time limit: with all connections in use the caller waits until one comes
// back, so a thread that holds a lease must not ask for another.
SqliteStorage::Lease SqliteStorage::lease()
{
    std::unique_lock<std::mutex> guard (poolLock);
    poolFree.wait (guard, [this] { return ! idle.empty(); });
    auto c = std::move (idle.back());
    idle.pop_back();
    return Lease (*this, std::move (c));
}

// Brings the database to the current version in one transaction, so a failing step leaves the old
// schema and the old number. A second process starting at the same time waits at BEGIN and then
// finds the work done.
void SqliteStorage::migrate (Connection& c)
{
    WriteTransaction tx (*this, c);
    c.exec ("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    std::int64_t version = 0;
    {
        // A new database has no row yet; one with version 0 is inserted so that the UPDATE at the
        // end has something to change. The block resets this read before the migrations alter the
        // schema.
        Statement q (c, "SELECT version FROM schema_version");
        if (q.step())
            version = q.integer (0);
        else
            c.exec ("INSERT INTO schema_version (version) VALUES (0)");
    }
    // Refused before anything is changed, since the statements here may not fit a schema they do
    // not know.
    if (version > (std::int64_t) migrations.size())
        throw std::runtime_error ("the database was made by a newer server (schema version "
                                  + std::to_string (version) + ")");
    // The version is also the index of the first entry still to run. With one entry, version 0
    // runs entry 0 and version 1 runs none.
    for (auto v = version; v < (std::int64_t) migrations.size(); ++v)
        c.exec (migrations[(size_t) v]);
    Statement update (c, "UPDATE schema_version SET version = ?");
    update.bind (1, (std::int64_t) migrations.size()).step();
    tx.commit();
}

//==============================================================================
std::vector<Storage::Subject> SqliteStorage::syncSubjects (const std::vector<std::string>& words)
{
    // Adds the missing words and returns all ids in the order given. Either every new word is
    // stored or, after an exception, none.
    auto c = lease();
    WriteTransaction tx (*this, *c);
    std::vector<Subject> result;
    result.reserve (words.size());
    for (const auto& word : words)
    {
        Statement insert (*c, "INSERT INTO subjects (word) VALUES (?) ON CONFLICT (word) DO NOTHING");
        insert.bind (1, word).step();
        // The id is read back instead of using the last inserted row id, which an insert skipped
        // for an existing word would leave at an older value.
        Statement q (*c, "SELECT id FROM subjects WHERE word = ?");
        q.bind (1, word);
        if (! q.step())
            throw std::runtime_error ("subject vanished: " + word);
        result.push_back ({ q.integer (0), word });
    }
    tx.commit();
    return result;
}

std::optional<Storage::User> SqliteStorage::findUser (const std::string& name)
{
    auto c = lease();
    Statement q (*c, "SELECT id, name, password_hash FROM users WHERE name = ?");
    q.bind (1, name);
    if (! q.step())
        return std::nullopt;
    return User { q.integer (0), q.text (1), q.text (2) };
}

// Creates the account and, if address is not null, its first log-in in one transaction, so neither
// exists without the other when both are asked for.
Storage::CreateResult SqliteStorage::createUser (const std::string& name, const std::string& passwordHash,
                                                 const std::string* address, const std::string& deviceId)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    Statement insert (*c, "INSERT INTO users (name, password_hash, created_at) VALUES (?, ?, ?)");
    insert.bind (1, name).bind (2, passwordHash).bind (3, now());
    // The UNIQUE name decides, not a look-up beforehand. Other errors throw, and the return drops
    // the open transaction.
    if (! insert.stepUnique())
        return CreateResult::nameTaken;
    // This value belongs to the connection and not to the database, so inserts on other
    // connections cannot disturb it.
    const auto id = sqlite3_last_insert_rowid ((*c).db);
    if (address != nullptr)
    {
        Statement session (*c, "INSERT OR REPLACE INTO sessions (user_id, address, device_id, created_at) "
                               "VALUES (?, ?, ?, ?)");
        session.bind (1, id).bind (2, *address).bind (3, deviceId).bind (4, now()).step();
    }
    tx.commit();
    return CreateResult::created;
}

void SqliteStorage::setPasswordHash (std::int64_t userId, const std::string& passwordHash)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    Statement q (*c, "UPDATE users SET password_hash = ? WHERE id = ?");
    q.bind (1, passwordHash).bind (2, userId).step();
    tx.commit();
}

void SqliteStorage::startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                                  bool exclusive)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    // An exclusive log-in ends those at other addresses, in the same transaction as the new one;
    // log-ins of other devices at this address stay.
    if (exclusive)
    {
        Statement drop (*c, "DELETE FROM sessions WHERE user_id = ? AND address <> ?");
        drop.bind (1, userId).bind (2, address).step();
    }
    // Logging in again from the same address and device replaces the row, which renews created_at.
    Statement q (*c, "INSERT OR REPLACE INTO sessions (user_id, address, device_id, created_at) VALUES (?, ?, ?, ?)");
    q.bind (1, userId).bind (2, address).bind (3, deviceId).bind (4, now()).step();
    tx.commit();
}

void SqliteStorage::endSession (std::int64_t userId, const std::string& address, const std::string& deviceId)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    // A log-in made by account creation carries no device id; the next log-out ends it too.
    Statement q (*c, "DELETE FROM sessions WHERE user_id = ? AND address = ? AND (device_id = ? OR device_id = '')");
    q.bind (1, userId).bind (2, address).bind (3, deviceId).step();
    tx.commit();
}

std::optional<std::int64_t> SqliteStorage::loggedInUser (const std::string& name, const std::string& address)
{
    auto c = lease();
    return loggedInOn (*c, name, address);
}

// Takes the caller's connection instead of leasing one, so that writers can run the check inside
// their own transaction; a second lease there could wait forever on a pool of one. A player with
// several devices at the address has several rows, and one is enough.
std::optional<std::int64_t> SqliteStorage::loggedInOn (Connection& c, const std::string& name, const std::string& address)
{
    Statement q (c, "SELECT users.id FROM users JOIN sessions ON sessions.user_id = users.id "
                    "WHERE users.name = ? AND sessions.address = ? LIMIT 1");
    q.bind (1, name).bind (2, address);
    if (! q.step())
        return std::nullopt;
    return q.integer (0);
}

// Checks the log-in, stores the creation and raises the player's count in one transaction, so
// tri_created keeps step with the rows in creations. Without a log-in nothing is written.
std::optional<std::int64_t> SqliteStorage::addCreation (const std::string& name, const std::string& address,
                                                        std::int64_t subjectId, const std::string& data)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    const auto userId = loggedInOn (*c, name, address);
    if (! userId)
        return std::nullopt;
    Statement insert (*c, "INSERT INTO creations (user_id, subject_id, data, created_at) VALUES (?, ?, ?, ?)");
    insert.bind (1, *userId).bind (2, subjectId).bind (3, data).bind (4, now()).step();
    // Read directly after the insert, before another insert on this connection could replace it.
    const auto id = sqlite3_last_insert_rowid ((*c).db);
    Statement count (*c, "UPDATE users SET tri_created = tri_created + 1 WHERE id = ?");
    count.bind (1, *userId).step();
    tx.commit();
    return id;
}

std::optional<Storage::GuessTarget> SqliteStorage::findGuessTarget (std::int64_t creationId)
{
    auto c = lease();
    Statement q (*c, "SELECT creations.id, creations.subject_id, subjects.word FROM creations "
                     "JOIN subjects ON subjects.id = creations.subject_id WHERE creations.id = ?");
    q.bind (1, creationId);
    if (! q.step())
        return std::nullopt;
    return GuessTarget { q.integer (0), q.integer (1), q.text (2) };
}

// Draws an id between 1 and the highest one and takes the first creation from there upwards, which
// avoids sorting or counting the whole table.
std::optional<Storage::Creation> SqliteStorage::randomCreation()
{
    auto c = lease();
    std::int64_t maxId = 0;
    {
        Statement q (*c, "SELECT max(id) FROM creations");
        // max() over an empty table still gives one row, holding NULL, which reads as 0 and is
        // caught below.
        if (q.step())
            maxId = q.integer (0);
    }
    if (maxId <= 0)
        return std::nullopt;

    // Numbers are never reused and creations never deleted, so a number drawn at random is nearly always taken.
    std::int64_t pick = 1;
    randombytes_buf (&pick, sizeof (pick));
    // The remainder is taken unsigned because the random bits may form a negative number. With a
    // highest id of 5, random bits worth 12 give 2, and the pick is 3.
    pick = 1 + (std::int64_t) ((std::uint64_t) pick % (std::uint64_t) maxId);
    Statement q (*c, "SELECT creations.id, creations.user_id, users.name, creations.subject_id, creations.data "
                     "FROM creations JOIN users ON users.id = creations.user_id "
                     "WHERE creations.id >= ? ORDER BY creations.id LIMIT 1");
    q.bind (1, pick);
    if (! q.step())
        return std::nullopt;
    return Creation { q.integer (0), q.integer (1), q.text (2), q.integer (3), q.text (4) };
}

// Records any guess of a logged-in player and returns false if there is no log-in. Only the first
// right guess on another player's creation changes the counters, all within the same transaction
// as the guess.
bool SqliteStorage::recordGuess (const std::string& name, const std::string& address, const Guess& g)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    const auto found = loggedInOn (*c, name, address);
    if (! found)
        return false;
    const auto userId = *found;
    Statement insert (*c, "INSERT INTO guesses (user_id, creation_id, answer, verdict, timespent, hints, tries, "
                          "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind (1, userId).bind (2, g.creationId).bind (3, g.answer).bind (4, g.right ? 1 : 0);
    insert.bind (5, g.timeSpent).bind (6, g.hints).bind (7, g.tries).bind (8, now()).step();

    if (g.right)
    {
        // Stays 0 if the creation does not exist, which skips the solve.
        std::int64_t creatorId = 0;
        {
            Statement q (*c, "SELECT user_id FROM creations WHERE id = ?");
            q.bind (1, g.creationId);
            if (q.step())
                creatorId = q.integer (0);
        }
        // Solving one's own creation is stored as a guess but earns nothing.
        if (creatorId != 0 && creatorId != userId)
        {
            Statement solve (*c, "INSERT INTO solves (user_id, creation_id) VALUES (?, ?) ON CONFLICT DO NOTHING");
            solve.bind (1, userId).bind (2, g.creationId).step();
            // Tells whether the insert just above added a row; it must stay directly behind it,
            // since any later write changes the number. A repeated solve gives 0 and leaves the
            // counters alone.
            if (sqlite3_changes ((*c).db) > 0)
            {
                // A negative time must not lower the totals: -5 counts as 0 here, although the
                // guess keeps the value as given. The same seconds go to the guesser and the
                // creator.
                const auto seconds = std::max<std::int64_t> (0, g.timeSpent);
                Statement guesser (*c, "UPDATE users SET guesses_solved = guesses_solved + 1, "
                                       "guess_solve_seconds = guess_solve_seconds + ? WHERE id = ?");
                guesser.bind (1, seconds).bind (2, userId).step();
                Statement creator (*c, "UPDATE users SET tri_solved = tri_solved + 1, "
                                       "tri_solve_seconds = tri_solve_seconds + ? WHERE id = ?");
                creator.bind (1, seconds).bind (2, creatorId).step();
            }
        }
    }
    tx.commit();
    return true;
}

// Reads ready-made totals from the player's row; the columns are matched to the fields of Stats by
// position.
std::optional<Storage::Stats> SqliteStorage::stats (const std::string& name)
{
    auto c = lease();
    Statement q (*c, "SELECT tri_created, tri_solved, tri_solve_seconds, guesses_solved, guess_solve_seconds "
                     "FROM users WHERE name = ?");
    q.bind (1, name);
    if (! q.step())
        return std::nullopt;
    return Stats { q.integer (0), q.integer (1), q.integer (2), q.integer (3), q.integer (4) };
}

// Counts the failures of one key within the last windowSeconds, a window that slides with the
// clock. At 1000 with a window of 900, a failure at 101 counts and one at 100 does not.
int SqliteStorage::recentFailures (const std::string& key, int windowSeconds)
{
    auto c = lease();
    Statement q (*c, "SELECT count(*) FROM login_failures WHERE key = ? AND at > ?");
    q.bind (1, key).bind (2, now() - windowSeconds);
    return q.step() ? (int) q.integer (0) : 0;
}

// Notes one failure at the same moment for each key, all or none.
void SqliteStorage::recordFailure (const std::vector<std::string>& keys, int windowSeconds)
{
    auto c = lease();
    WriteTransaction tx (*this, *c);
    const auto t = now();
    // Only the window is kept, so names tried once and never again do not pile up.
    Statement purge (*c, "DELETE FROM login_failures WHERE at <= ?");
    // Removes old rows of all keys, not just the given ones, at exactly the limit where
    // recentFailures stops counting. All callers should therefore use the same window: a shorter
    // one here would delete failures that a longer one still counts.
    purge.bind (1, t - windowSeconds).step();
    for (const auto& key : keys)
    {
        Statement insert (*c, "INSERT INTO login_failures (key, at) VALUES (?, ?)");
        insert.bind (1, key).bind (2, t).step();
    }
    tx.commit();
}
