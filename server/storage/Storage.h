#pragma once

#include "server/storage/Clock.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kalmora::server
{

/** Everything the game keeps, behind one interface so SQLite and PostgreSQL are interchangeable.
    Every operation is safe to call from several threads at once. */
class Storage
{
public:
    //==============================================================================
    struct User
    {
        std::int64_t id = 0;
        std::string name;
        std::string passwordHash;
        bool suspended = false;
    };

    struct Subject
    {
        std::int64_t id = 0;
        std::string word;
    };

    struct Creation
    {
        std::int64_t id = 0;
        std::int64_t creatorId = 0;
        std::string creatorName;
        std::int64_t subjectId = 0;
        std::string data;
    };

    /** What judging a guess needs of a creation, without its data. */
    struct GuessTarget
    {
        std::int64_t creationId = 0;
        std::int64_t subjectId = 0;
        std::string subjectWord;
    };

    struct Guess
    {
        std::int64_t creationId = 0;
        std::string answer;
        bool right = false;
        std::int64_t timeSpent = 0;      // as the client sent it
        std::int64_t countedSeconds = 0; // what a first solve adds to the statistics
        std::int64_t hints = 0;
        std::int64_t tries = 0;
    };

    struct Stats
    {
        std::int64_t triCreated = 0, triSolved = 0, triSolveSeconds = 0;
        std::int64_t guessesSolved = 0, guessSolveSeconds = 0;
    };

    enum class CreateResult { created, nameTaken };

    enum class GuessResult { recorded, notLoggedIn, unknownCreation };

    /** A player as the operator sees one. */
    struct PlayerRow
    {
        std::int64_t id = 0;
        std::string name;
        std::int64_t createdAt = 0, triCreated = 0, triSolved = 0, guessesSolved = 0;
        bool suspended = false;
    };

    /** A creation as the operator sees one (without its data). */
    struct CreationRow
    {
        std::int64_t id = 0;
        std::string creatorName, subjectWord;
        std::int64_t createdAt = 0, solveCount = 0;
        bool hidden = false;
    };

    /** A creation as the public gallery shows it. */
    struct GalleryEntry
    {
        std::int64_t id = 0;
        std::string creatorName, subjectWord;
        std::int64_t solveCount = 0, solveSeconds = 0, createdAt = 0;
    };

    struct Leader
    {
        std::string name;
        std::int64_t count = 0, seconds = 0;
    };

    struct Leaderboards
    {
        /** Creators by how often others solved their creations; guessers by solves; guessers by mean time. */
        std::vector<Leader> creators, solvers, fastest;
    };

    struct Totals
    {
        std::int64_t players = 0, suspendedPlayers = 0, creations = 0, hiddenCreations = 0, guesses = 0, solves = 0,
                     logIns = 0;
    };

    /** A count of events in fixed windows of time (log-in failures, uploads, ...) under a key. */
    struct Quota
    {
        std::string key;
        int windowSeconds = 60;
        /** 0 counts without a limit. */
        int limit = 0;
    };

    /** What take() counted, to be given back in the same windows. */
    struct Taken
    {
        /** The index of the first quota found at its limit (nothing was counted then), or -1. */
        int refused = -1;
        std::int64_t at = 0;
    };

    struct Options
    {
        unsigned poolSize = 1;
        /** How long a statement or a wait for a connection may take. */
        std::chrono::milliseconds timeout { 1500 };
        /** A log-in not used for this long has ended. */
        std::int64_t logInLifetimeSeconds = 30 * 86400;
    };

    virtual ~Storage() = default;

    /** Opens "sqlite:PATH" or "postgresql://..."; creates and migrates the schema. Throws on failure. */
    static std::unique_ptr<Storage> open (const std::string& url, const Options& options, Clock& clock);

    //==============================================================================
    /** Adds the words not yet known and returns all of them with their numbers, in the given order. */
    virtual std::vector<Subject> syncSubjects (const std::vector<std::string>& words) = 0;

    virtual std::optional<User> findUser (const std::string& name) = 0;
    /** Creates the account and, if address is given, its first log-in, in one transaction; refused when the
        name or its look-alike skeleton is taken. */
    virtual CreateResult createUser (const std::string& name, const std::string& skeleton, const std::string& passwordHash,
                                     const std::string* address, const std::string& deviceId) = 0;
    /** Accounts made before names had skeletons. */
    virtual std::vector<User> usersWithoutSkeleton() = 0;
    /** False if another account already has that skeleton (the account is then left without one). */
    virtual bool setSkeleton (std::int64_t userId, const std::string& skeleton) = 0;
    virtual void setPasswordHash (std::int64_t userId, const std::string& passwordHash) = 0;

    /** Records a log-in; an exclusive one first ends the account's log-ins from other addresses. */
    virtual void startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                               bool exclusive) = 0;
    /** Ends the log-in of that device from that address. */
    virtual void endSession (std::int64_t userId, const std::string& address, const std::string& deviceId) = 0;
    /** The account's id if that name is logged in from that address (the log-in has not expired and the
        account is not suspended). */
    virtual std::optional<std::int64_t> loggedInUser (const std::string& name, const std::string& address) = 0;

    /** Stores the creation for the name if it is logged in from that address, checking and storing at
        once; its number, or nothing if the name is not logged in there. */
    virtual std::optional<std::int64_t> addCreation (const std::string& name, const std::string& address,
                                                     std::int64_t subjectId, const std::string& data) = 0;
    virtual std::optional<GuessTarget> findGuessTarget (std::int64_t creationId) = 0;
    /** A creation picked at random (uniform over numbers, skipping gaps), neither hidden nor by a suspended
        player, or nothing if there is none. */
    virtual std::optional<Creation> randomCreation() = 0;
    /** Records the guess for the name if it is logged in from that address, on a creation that may be
        guessed. A first right guess on someone else's creation counts in both players' statistics and in the
        creation's. */
    virtual GuessResult recordGuess (const std::string& name, const std::string& address, const Guess& guess) = 0;
    virtual std::optional<Stats> stats (const std::string& name) = 0;

    /** Counts one event for every quota in its current window, all or none. */
    virtual Taken take (const std::vector<Quota>& quotas) = 0;
    /** Takes back what take() counted (the windows it counted in). */
    virtual void giveBack (const std::vector<Quota>& quotas, std::int64_t at) = 0;
    /** Events counted under the key in its current window. */
    virtual int used (const std::string& key, int windowSeconds) = 0;

    /** Removes expired log-ins and the counts of windows that ended more than `keepSeconds` ago. */
    virtual void removeExpired (int keepSeconds) = 0;

    /** Throws StorageError unless the database answers within the time. */
    virtual void ping (std::chrono::milliseconds within) = 0;

    /** The connection pool's figures, for the operator. */
    struct PoolUsage
    {
        unsigned size = 0, inUse = 0, connected = 0;
        unsigned long long waits = 0, connectFailures = 0;
    };
    virtual PoolUsage poolUsage() const = 0;

    //==============================================================================
    // The public gallery: only creations solved by at least `minSolves` players, neither hidden nor by a
    // suspended player, and only players who are not suspended.

    /** The newest revealed creations (of one creator if `creator` is not empty). */
    virtual std::vector<GalleryEntry> revealed (int minSolves, const std::string& creator, int limit, int offset) = 0;
    /** One revealed creation with its Tri data, or nothing (unknown, not yet revealed, hidden). */
    virtual std::optional<std::pair<GalleryEntry, std::string>> revealedCreation (std::int64_t id, int minSolves) = 0;
    /** The first `limit` of each board; the fastest need `minSolvesForSpeed` solves. */
    virtual Leaderboards leaderboards (int limit, int minSolvesForSpeed) = 0;
    /** A player's figures for a public page, or nothing (unknown or suspended). */
    virtual std::optional<Stats> publicStats (const std::string& name) = 0;

    //==============================================================================
    // Moderation. Every change is recorded with the operator's name in one transaction with it.

    /** Players whose name holds `search` (all if empty), by number. */
    virtual std::vector<PlayerRow> players (const std::string& search, int limit) = 0;
    /** The newest creations, of one player if `player` is not empty. */
    virtual std::vector<CreationRow> creations (const std::string& player, int limit) = 0;
    virtual Totals totals() = 0;
    /** False if there is no such creation. */
    virtual bool setHidden (std::int64_t creationId, bool hidden, const std::string& moderator) = 0;
    /** Suspending ends the player's log-ins; false if there is no such player. */
    virtual bool setSuspended (const std::string& name, bool suspended, const std::string& moderator) = 0;
    /** Sets the password hash and ends the player's log-ins; false if there is no such player. */
    virtual bool resetPassword (const std::string& name, const std::string& passwordHash, const std::string& moderator) = 0;
};

} // namespace kalmora::server
