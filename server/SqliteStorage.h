#pragma once

#include "server/Storage.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

/** The storage on one SQLite file: WAL, foreign keys on, a small pool of connections, writes serialised.
    A thread of its own copies the WAL back into the file, so no request waits for that or its fsync. */
class SqliteStorage : public Storage
{
public:
    /** Opens or creates the file (and its folder); migrates the schema. Throws std::runtime_error. */
    SqliteStorage (const std::string& path, unsigned poolSize);
    ~SqliteStorage() override;

    std::vector<Subject> syncSubjects (const std::vector<std::string>& words) override;
    std::optional<User> findUser (const std::string& name) override;
    CreateResult createUser (const std::string& name, const std::string& passwordHash,
                             const std::string* address, const std::string& deviceId) override;
    void setPasswordHash (std::int64_t userId, const std::string& passwordHash) override;
    void startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                       bool exclusive) override;
    void endSession (std::int64_t userId, const std::string& address, const std::string& deviceId) override;
    std::optional<std::int64_t> loggedInUser (const std::string& name, const std::string& address) override;
    std::optional<std::int64_t> addCreation (const std::string& name, const std::string& address,
                                             std::int64_t subjectId, const std::string& data) override;
    std::optional<GuessTarget> findGuessTarget (std::int64_t creationId) override;
    std::optional<Creation> randomCreation() override;
    bool recordGuess (const std::string& name, const std::string& address, const Guess& guess) override;
    std::optional<Stats> stats (const std::string& name) override;
    int recentFailures (const std::string& key, int windowSeconds) override;
    void recordFailure (const std::vector<std::string>& keys, int windowSeconds) override;

    /** The schema version this code creates and migrates to. */
    static int schemaVersion();

private:
    //==============================================================================
    class Connection;
    class Statement;
    class Lease;
    class WriteTransaction;

    std::mutex poolLock;
    std::condition_variable poolFree;
    std::vector<std::unique_ptr<Connection>> idle;
    /** One writer at a time within this process, so threads never sleep in SQLite's busy handler. */
    std::mutex writeLock;

    std::unique_ptr<Connection> checkpointConnection;
    std::mutex checkpointLock;
    std::condition_variable checkpointWake;
    bool stopping = false;
    std::thread checkpointer;

    Lease lease();
    static std::optional<std::int64_t> loggedInOn (Connection& c, const std::string& name, const std::string& address);
    void migrate (Connection& c);
    void checkpointLoop();
};
