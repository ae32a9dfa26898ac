#pragma once

#include "server/storage/StorageRecords.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kalmora::server
{

/** What the game keeps: accounts, log-ins, subjects, creations, guesses and statistics. Every operation is safe to
    call from several threads at once. */
class GameStore : public StorageRecords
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
    /** The account that holds the skeleton, if any. */
    virtual std::optional<User> userWithSkeleton (const std::string& skeleton) = 0;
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

    /** Stores the creation for the name if it is logged in from that address and the charge's quotas allow it,
        checking, counting and storing in one transaction; its number in `id`. */
    virtual Written addCreation (const std::string& name, const std::string& address, std::int64_t subjectId,
                                 const std::string& data, const Charge& charge) = 0;
    virtual std::optional<GuessTarget> findGuessTarget (std::int64_t creationId) = 0;
    /** A creation picked at random (uniform over numbers, skipping gaps, while little is passed over), neither
        hidden nor by a suspended player, passing over what `passOver` names while any other is left, and never one
        of `passOver.player`'s own; nothing if there is none. Its creator's name is the public one. Its cost does not
        grow with what the players passed over made or solved: where they made or solved nearly everything, what is
        left is looked for among a bounded number of creations. The pick is noted as handed to the network
        `passOver.handOutTo` now, in place of the oldest of that network's hand-outs once it holds handOutsPerNetwork:
        in this process at once (a guess through it finds it), in the table with the next writeHandOuts(). A
        hand-out that cannot be written (a full disk) still answers the pick, unnoted. */
    virtual std::optional<Creation> randomCreation (const PassOver& passOver) = 0;
    /** Records the guess of a player logged in (a desktop's name from its address, or a browser's log-in), on a
        creation that may be guessed, if the charge's quotas allow it; all in one transaction, refusals in that
        order. A first right guess on someone else's creation counts in both players' statistics and in the
        creation's, and on the leaderboards' counters when it is ranked (see Guess::handedAt); a guess on one's own
        creation is recorded and counts nowhere (`ownCreation`). */
    virtual Written recordGuess (const Guesser& who, const Guess& guess, const Charge& charge) = 0;
    virtual std::optional<Stats> stats (const std::string& name) = 0;
    /** The player's own creations, the newest first, hidden ones included. */
    virtual std::vector<CreationRow> ownCreations (const std::string& name, int limit) = 0;

    /** Whether any creation is stored, hidden ones included. */
    virtual bool hasCreations() = 0;
    /** Stores the creations as the house account's (made with that skeleton if missing) if the database holds no
        creation yet, in one transaction that every process takes in turn, so a pack is added once however many
        processes start at once. */
    virtual PackResult addStarterPack (const std::string& houseSkeleton, const std::vector<NewCreation>& creations) = 0;

    /** Removes expired log-ins and the counts of windows that ended more than `keepSeconds` ago. */
    virtual void removeExpired (int keepSeconds) = 0;
    /** Writes the hand-outs noted since the last call, for the guesses that come through other processes; picks
        write them themselves when too many wait. Throws StorageError when they cannot be written (they are lost:
        their solves go unranked). */
    virtual void writeHandOuts() = 0;
};

} // namespace kalmora::server
