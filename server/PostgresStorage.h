/*
 * Declares a Storage implementation that keeps its idle database connections in a vector, guarded
 * by a mutex and paired with a condition variable. Callers work through the Storage interface; the
 * connection, result, lease and transaction types are private and only declared here, so including
 * this header brings in nothing of libpq.
 */
#pragma once

#include "server/Storage.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

/** The storage on a PostgreSQL database shared by any number of server processes:
    a pool of libpq connections, prepared and parameterised statements, a transaction per write. */
class PostgresStorage : public Storage
{
public:
    /** Connects (url as libpq takes it) and migrates the schema. Throws std::runtime_error. */
    PostgresStorage (const std::string& url, unsigned poolSize);
    // Has to be defined where Connection is a complete type, because destroying idle deletes the
    // connections it holds.
    ~PostgresStorage() override;

    std::vector<Subject> syncSubjects (const std::vector<std::string>& words) override;
    std::optional<User> findUser (const std::string& name) override;
    // address is a pointer so that it can be null: the account is then created without a log-in.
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

private:
    //==============================================================================
    class Connection;
    class Result;
    class Lease;
    class Transaction;

    const std::string url;
    // Guards idle; poolFree waits on this same mutex.
    std::mutex poolLock;
    std::condition_variable poolFree;
    std::vector<std::unique_ptr<Connection>> idle;

    // A Lease is returned by value, so ownership of the borrowed connection lies with the caller's
    // scope.
    Lease lease();
    void migrate (Connection& c);
};
