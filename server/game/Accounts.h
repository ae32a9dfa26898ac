#pragma once

#include "server/base/WorkQueue.h"
#include "server/game/PasswordHasher.h"
#include "server/http/Metrics.h"
#include "server/policy/NameLookUps.h"
#include "server/policy/Quotas.h"
#include "server/policy/RequestFailures.h"
#include "server/settings/Settings.h"
#include "server/storage/GameStore.h"
#include "server/storage/QuotaStore.h"

#include <chrono>
#include <functional>
#include <string>

namespace kalmora::server
{

/** Accounts and log-ins: names and their look-alikes, password hashes on a pool of threads of their own (so slow
    hashes never hold up the network threads), throttling of failed log-ins, the quotas on log-ins and new accounts,
    and the slowing of names that fail often. Counted in the storage, so every server process applies the same
    limits. */
class Accounts
{
public:
    /** What a log-in or a new account came to. */
    struct Outcome
    {
        enum class Kind
        {
            admitted,
            nameNotAllowed, nameTooShort, nameTooLong, passwordTooShort, passwordTooLong, nameTaken,
            wrongPassword, suspended,
            tooManyAttempts, tooManyLogIns, tooManyAccounts,
            busy, shuttingDown, failed
        };

        Outcome (Kind k = Kind::admitted, int status = 0) : kind (k), failureStatus (status) {}

        Kind kind;
        /** For `failed`: the status that says how (the database unavailable, or another fault). */
        int failureStatus = 0;

        /** The sentence that tells a player of a refusal (nothing for `admitted`). */
        const char* text() const;
        /** The status an answer of it carries: 503 when the server could not take it now, a failure's own. */
        int status() const;
    };

    using Done = std::function<void (Outcome)>;

    /** Where a log-in takes the player: the desktop's log-in from the request's address (with its device id), or a
        browser's log-in, kept as the hash of its session token. */
    struct Place
    {
        std::string device;
        std::string browserSession;
    };

    Accounts (const Settings& settings, GameStore& store, QuotaStore& counts, const Quotas& quotas, NameLookUps& nameLookUps,
              RequestFailures& failures, Metrics* metrics);
    ~Accounts();

    /** Makes sure the guest account exists with the configured password, and gives accounts from before look-alike
        checks their skeletons. */
    void prepare();

    /** A log-in; `done` is called once, now or later from the hashing pool. */
    void logIn (const std::string& rawName, const std::string& password, const std::string& address, Place place, Done done);

    /** A new account, logged in at `place` (the desktop's log-in in the same transaction). */
    void createUser (const std::string& rawName, const std::string& password, const std::string& address, Place place,
                     Done done);

    enum class LogOutOutcome { loggedOut, unknownName, tooManyLookUps };

    /** Ends the desktop log-in of that device from that address. */
    LogOutOutcome logOut (const std::string& rawName, const std::string& device, const std::string& address);

    /** Log-ins and account creations waiting for a hashing thread or being hashed. */
    unsigned hashesQueued() const { return hashes.size(); }

    /** Waits for hashes under way and refuses new ones. */
    void stop();

private:
    //==============================================================================
    using Kind = Outcome::Kind;

    const Settings& settings;
    GameStore& store;
    QuotaStore& counts;
    const Quotas& quotas;
    NameLookUps& nameLookUps;
    RequestFailures& failures;
    Metrics* const metrics;
    PasswordHasher hasher;
    /** Log-ins and new accounts waiting for a hashing thread or being hashed, at most maxQueuedHashes. */
    WorkQueue hashes;
    /** Compared against when a name is unknown, so both paths cost one hash. */
    std::string decoyHash;

    void count (Quotas::Kind refused);
    /** Admits the player at the place, after a right password or a new account. */
    void admit (const StorageRecords::User& user, const std::string& address, const Place& place);
    /** Runs the job on the hashing pool after `delay`, which holds no place in its queue; when the queue is full or
        the server stopping, tells `done` so and calls `refused` instead. */
    void runHashed (std::function<Outcome()> job, Done done, std::function<void()> refused = {},
                    std::chrono::milliseconds delay = {});
    /** The pause before hashing a log-in for a name that failed this often from anywhere. */
    std::chrono::milliseconds delayFor (int nameFailures) const;
};

} // namespace kalmora::server
