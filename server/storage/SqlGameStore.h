#pragma once

#include "server/storage/GameStore.h"
#include "server/storage/HandOutBook.h"
#include "server/storage/QuotaStore.h"
#include "server/storage/SqlShared.h"

#include <map>
#include <mutex>

namespace kalmora::server
{

/** What the game keeps, in SQL written once for SQLite and PostgreSQL; a backend may put a statement of its own
    dialect in place of a step where it pays. */
class SqlGameStore : public GameStore
{
public:
    /** `counts` gives back what a charge counted where a backend's statement could not. */
    SqlGameStore (SqlShared& db, QuotaStore& counts);

    std::vector<Subject> syncSubjects (const std::vector<std::string>& words) override;
    std::optional<User> findUser (const std::string& name) override;
    CreateResult createUser (const std::string& name, const std::string& skeleton, const std::string& passwordHash,
                             const std::string* address, const std::string& deviceId) override;
    std::vector<User> usersWithoutSkeleton() override;
    bool setSkeleton (std::int64_t userId, const std::string& skeleton) override;
    std::optional<User> userWithSkeleton (const std::string& skeleton) override;
    void setPasswordHash (std::int64_t userId, const std::string& passwordHash) override;
    void startSession (std::int64_t userId, const std::string& address, const std::string& deviceId,
                       bool exclusive) override;
    void endSession (std::int64_t userId, const std::string& address, const std::string& deviceId) override;
    std::optional<std::int64_t> loggedInUser (const std::string& name, const std::string& address) override;
    void startWebSession (const std::string& tokenHash, std::int64_t userId) override;
    std::optional<User> webSession (const std::string& tokenHash) override;
    void endWebSession (const std::string& tokenHash) override;
    Written addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                         const std::string& data, const Charge& charge) override;
    std::optional<GuessTarget> findGuessTarget (std::int64_t creationId) override;
    std::optional<Creation> randomCreation (const PassOver& passOver) override;
    Written recordGuess (const Guesser& who, const Guess& guess, const Charge& charge) override;
    std::optional<Stats> stats (const std::string& name) override;
    std::vector<CreationRow> ownCreations (const std::string& name, int limit) override;
    bool hasCreations() override;
    PackResult addStarterPack (const std::string& houseSkeleton, const std::vector<NewCreation>& creations) override;
    void removeExpired (int keepSeconds) override;
    void writeHandOuts() override;

protected:
    SqlShared& db;
    QuotaStore& counts;

    /** Adds a guess of the player on a creation that may be guessed, if the charge's quotas allow it, and a
        first solve of someone else's creation to the statistics. In the caller's transaction, which must not
        be committed unless this is done. */
    Written addGuess (SqlConnection& c, std::int64_t userId, const Guess& guess, const Charge& charge, std::int64_t now);

    /** The random pick (PICK_SQL's parameters, its columns): PICK_SQL unless a backend has a cheaper form. */
    virtual const char* pickStatement() const;

    /** The guess with the time of its hand-out filled in from the hand-outs not written yet, where it has none. */
    Guess withHandOut (const Guess& guess) const;

private:
    std::mutex sharedLock;
    std::map<std::string, std::int64_t> sharedIds;
    HandOutBook handOuts { handOutsPerNetwork, 4096 };
    /** One batch of hand-outs is written at a time. */
    std::mutex handOutWriting;

    /** The number of the shared account of that name (0 while there is none), looked up once. */
    std::int64_t sharedPlayer (SqlConnection& c, const std::string& name);
};

} // namespace kalmora::server
