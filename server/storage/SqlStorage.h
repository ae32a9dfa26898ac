#pragma once

#include "server/storage/Clock.h"
#include "server/storage/ConnectionPool.h"
#include "server/storage/SqlConnection.h"
#include "server/storage/Storage.h"

#include <memory>
#include <mutex>
#include <unordered_map>

namespace kalmora::server
{

/** The game's storage in SQL, written once for SQLite and PostgreSQL over one pool of connections;
    the backends supply connections (and, where it pays, a statement of their own dialect). */
class SqlStorage : public Storage
{
public:
    using Pool = ConnectionPool<SqlConnection>;

    /** Migrates the schema on the first connection and keeps it in the pool, which connects the others as needed. */
    SqlStorage (Clock& clock, const Options& options, Pool::Factory connect, std::unique_ptr<SqlConnection> first);

    std::vector<Subject> syncSubjects (const std::vector<std::string>& words) override;
    std::optional<User> findUser (const std::string& name) override;
    CreateResult createUser (const std::string& name, const std::string& skeleton, const std::string& passwordHash,
                             const std::string* address, const std::string& deviceId) override;
    std::vector<User> usersWithoutSkeleton() override;
    bool setSkeleton (std::int64_t userId, const std::string& skeleton) override;
    void setPasswordHash (std::int64_t userId, const std::string& passwordHash) override;
    void startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                       bool exclusive) override;
    void endSession (std::int64_t userId, const std::string& address, const std::string& deviceId) override;
    std::optional<std::int64_t> loggedInUser (const std::string& name, const std::string& address) override;
    void startWebSession (const std::string& tokenHash, std::int64_t userId) override;
    std::optional<User> webSession (const std::string& tokenHash) override;
    void endWebSession (const std::string& tokenHash) override;
    std::optional<Creation> guessableCreation (std::int64_t creationId) override;
    void servedGuessPage (const std::string& tokenHash, std::int64_t creationId) override;
    std::optional<std::pair<std::int64_t, std::int64_t>> guessPage (const std::string& tokenHash, std::int64_t creationId) override;
    Written recordWebGuess (const std::string& tokenHash, const Guess& guess, const Charge& charge) override;
    Written addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                         const std::string& data, const Charge& charge) override;
    std::optional<GuessTarget> findGuessTarget (std::int64_t creationId) override;
    std::optional<Creation> randomCreation (const PassOver& passOver) override;
    Written recordGuess (const std::string& name, const std::string& address, const Guess& guess,
                         const Charge& charge) override;
    std::optional<Stats> stats (const std::string& name) override;
    Taken take (const std::vector<Quota>& quotas) override;
    void giveBack (const std::vector<Quota>& quotas, std::int64_t at) override;
    bool takeReserved (const Quota& quota) override;
    int used (const std::string& key, int windowSeconds) override;
    bool hasCreations() override;
    PackResult addStarterPack (const std::string& houseSkeleton, const std::vector<NewCreation>& creations) override;
    void removeExpired (int keepSeconds) override;
    void ping (std::chrono::milliseconds within) override;
    PoolUsage poolUsage() const override;
    std::int64_t openReportCount() override;

    std::vector<GalleryEntry> revealed (int minSolves, const std::string& creator, int limit, int offset) override;
    std::optional<std::pair<GalleryEntry, std::string>> revealedCreation (std::int64_t id, int minSolves) override;
    Leaderboards leaderboards (int limit, int minSolvesForSpeed) override;
    std::optional<Stats> publicStats (const std::string& name) override;

    std::vector<PlayerRow> players (const std::string& search, int limit) override;
    std::vector<CreationRow> creations (const std::string& player, int limit) override;
    Totals totals() override;
    bool setHidden (std::int64_t creationId, bool hidden, const std::string& moderator) override;
    bool setSuspended (const std::string& name, bool suspended, const std::string& moderator) override;
    AddedCreation addCreationBy (const std::string& name, const std::string& houseSkeleton, const NewCreation& creation,
                                 const std::string& moderator) override;
    bool resetPassword (const std::string& name, const std::string& passwordHash, const std::string& moderator) override;
    std::vector<ReportGroup> openReports() override;
    bool reviewCreation (std::int64_t creationId, bool keep, const std::string& moderator) override;
    bool reviewPlayer (const std::string& name, bool keep, const std::string& moderator) override;

    ReportResult report (const Report& report, int reportsToHide) override;

    /** Pool options from the storage's. */
    static Pool::Options poolOptions (const Options& options);

protected:
    Clock& clock;
    const std::int64_t logInLifetime;
    Pool pool;

    /** Adds a guess of the player on a creation that may be guessed, if the charge's quotas allow it, and a
        first solve of someone else's creation to the statistics. In the caller's transaction, which must not
        be committed unless this is done. */
    Written addGuess (SqlConnection& c, std::int64_t userId, const Guess& guess, const Charge& charge, std::int64_t now);

    /** The first creation that may be guessed from a number drawn at random on (its id, creator, creator's
        public name, subject, data), passing over what `passOver` names (log-ins used since `since`) while any
        other creation is left; no rows when there is none at or above the number. */
    virtual SqlConnection::Rows pickFrom (SqlConnection& c, const PassOver& passOver, std::int64_t since);

    /** What takeReserved() holds of each key's count, for its window. */
    struct Reserve
    {
        std::int64_t windowStart = 0, windowEnd = 0;
        int left = 0;
    };
    std::mutex reservesLock;
    std::unordered_map<std::string, Reserve> reserves;

    /** The earliest last use of a log-in that has not expired. */
    std::int64_t liveSince (std::int64_t now) const { return now - logInLifetime; }
};

} // namespace kalmora::server
