#pragma once

#include "server/storage/QuotaStore.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalmora::server
{

/** What the game keeps: accounts, log-ins, subjects, creations, guesses, statistics and the counts behind
    throttling and quotas. Every operation is safe to call from several threads at once. */
class GameStore : public QuotaStore
{
public:
    virtual ~GameStore() = default;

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

    /** Records a browser's log-in under the hash of its session token. */
    virtual void startWebSession (const std::string& tokenHash, std::int64_t userId) = 0;
    /** The player of a browser's log-in that has not expired, whose account is not suspended; the use is
        recorded (at most once an hour). */
    virtual std::optional<User> webSession (const std::string& tokenHash) = 0;
    virtual void endWebSession (const std::string& tokenHash) = 0;
    /** Notes when the creation's page was first served to the browser's log-in. */
    virtual void servedGuessPage (const std::string& tokenHash, std::int64_t creationId) = 0;
    /** When the creation's page was first served to the browser's log-in and its wrong guesses since, if it was. */
    virtual std::optional<std::pair<std::int64_t, std::int64_t>> guessPage (const std::string& tokenHash,
                                                                            std::int64_t creationId) = 0;
    /** recordGuess() for a browser's log-in; a wrong guess also counts on the log-in's page of the creation. */
    virtual GuessResult recordWebGuess (const std::string& tokenHash, const Guess& guess) = 0;

    /** Stores the creation for the name if it is logged in from that address, checking and storing at
        once; its number, or nothing if the name is not logged in there. */
    virtual std::optional<std::int64_t> addCreation (const std::string& name, const std::string& address,
                                                     std::int64_t subjectId, const std::string& data) = 0;
    virtual std::optional<GuessTarget> findGuessTarget (std::int64_t creationId) = 0;
    /** A creation picked at random (uniform over numbers, skipping gaps), neither hidden nor by a suspended
        player, passing over what `passOver` names while any other is left; nothing if there is none. Its creator's
        name is the public one. */
    virtual std::optional<Creation> randomCreation (const PassOver& passOver) = 0;
    /** Records the guess for the name if it is logged in from that address, on a creation that may be
        guessed. A first right guess on someone else's creation counts in both players' statistics and in the
        creation's. */
    virtual GuessResult recordGuess (const std::string& name, const std::string& address, const Guess& guess) = 0;
    virtual std::optional<Stats> stats (const std::string& name) = 0;

    /** Removes expired log-ins and the counts of windows that ended more than `keepSeconds` ago. */
    virtual void removeExpired (int keepSeconds) = 0;
};

} // namespace kalmora::server
