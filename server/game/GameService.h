#pragma once

#include "server/game/GuessTargetCache.h"
#include "server/game/NameLookUps.h"
#include "server/http/HttpServer.h"
#include "server/http/Metrics.h"
#include "server/http/Routes.h"
#include "server/http/WorkQueue.h"
#include "server/game/PasswordHasher.h"
#include "server/game/RequestFailures.h"
#include "server/settings/Settings.h"
#include "server/storage/GameStore.h"
#include "server/game/SubjectList.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <string>

namespace kalmora::server
{

class FormData;

/** The ten endpoints of the game: reads form fields, asks the storage, composes the plain-text answers.
    Password hashing runs on a pool of its own, so slow hashes never hold up the network threads.
    Log-in failures and what players may do per hour are counted in the storage, so every server process on
    one database applies the same limits. */
class GameService
{
public:
    /** The shared guest account; its password comes from the guestPassword setting. */
    static constexpr const char* guestName = "Anonymous";

    /** Loads the subjects, makes sure the guest account exists with the configured password, gives
        accounts from before look-alike checks their skeletons, and gives a database without creations the
        starter pack. Requests that fail go to `failures`. */
    GameService (const Settings& settings, GameStore& storage, RequestFailures& failures, Metrics* metrics = nullptr);
    ~GameService();

    /** Answers one HTTP request to one of the game's routes, now or later from the hashing pool. */
    void handle (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply);

    /** Waits for hashes under way and refuses new ones. */
    void stop();

    /** Removes expired log-ins and counts no limit needs any more. */
    void removeExpired();

    /** What a successful log-in or new account does for the player, and its answer: the desktop's log-in from an
        address, or a browser's session. */
    using Admit = std::function<HttpServer::Answer (const GameStore::User& user)>;

    /** A log-in with the desktop's rules (throttling, quotas, slowed names, the hashing queue); the answer is
        the desktop's text, or what `admit` answers for a right password. */
    void logIn (const std::string& rawName, const std::string& password, const std::string& address, Admit admit,
                HttpServer::Reply reply);

    /** A new account with the desktop's rules (names, look-alikes, quotas); without `admit` the account is logged
        in from the address in the same transaction, as CreateUser.php does. */
    void createUser (const std::string& rawName, const std::string& password, const std::string& address, Admit admit,
                     HttpServer::Reply reply);

    /** Who guesses: a desktop player by name from an address, or a browser's log-in (`webSession`, its token's
        hash) of that name. */
    struct Guesser
    {
        std::string name, address, webSession;
    };

    /** Judges and records a guess with the desktop's rules (the quotas, the wrong-guess limit, the statistics);
        answers as TakeAGuess.php does. */
    HttpServer::Answer guess (const Guesser& who, std::int64_t tri, const std::string& answer, long long timeSpent,
                              long long hints, long long tries);

    /** Whose quotas a request counts against: the player, or for the shared guest the player's address too. */
    static std::string playerKey (const std::string& name, const std::string& address);

    /** Log-ins and account creations waiting for a hashing thread or being hashed. */
    unsigned hashesQueued() const { return hashes.size(); }

private:
    //==============================================================================
    using Answer = HttpServer::Answer;
    using Quotas = std::vector<GameStore::Quota>;

    const Settings& settings;
    GameStore& storage;
    RequestFailures& failures;
    Metrics* const metrics;
    PasswordHasher hasher;
    SubjectList subjects;
    GuessTargetCache guessTargets { 1u << 16 };
    NameLookUps nameLookUps;
    /** Log-ins and new accounts waiting for a hashing thread or being hashed, at most maxQueuedHashes. */
    WorkQueue hashes;
    /** Compared against when a name is unknown, so both paths cost one hash. */
    std::string decoyHash;

    void ensureGuestAccount();
    void giveSkeletons();
    /** The answer to a request that failed with this error. */
    Answer failure (const std::exception& e);
    void count (Metrics::Refusal reason)
    {
        if (metrics != nullptr)
            metrics->refused (reason);
    }
    /** Runs the job on the hashing pool after `delay`, which holds no place in its queue; when the queue is full
        or the server stopping, answers so and calls `refused` instead. */
    void runHashed (std::function<Answer()> job, HttpServer::Reply reply, std::function<void()> refused = {},
                    std::chrono::milliseconds delay = {});

    /** The pause before hashing a log-in for a name that failed this often from anywhere. */
    std::chrono::milliseconds delayFor (int nameFailures) const;

    Answer versionCheck();
    void createUser (const FormData& form, const std::string& address, HttpServer::Reply reply);
    void logIn (const FormData& form, const std::string& address, HttpServer::Reply reply);
    Answer logOut (const FormData& form, const std::string& address);
    Answer triStats (const FormData& form, const std::string& address);
    Answer guessStats (const FormData& form, const std::string& address);
    Answer statsAnswer (const FormData& form, const std::string& address, std::string (*compose) (const GameStore::Stats&));
    Answer getSubject();
    Answer uploadTri (const FormData& form, const std::string& address);
    Answer somethingToGuess (const std::string& address);
    Answer takeAGuess (const FormData& form, const std::string& address);
    bool loggedIn (const Guesser& who);
    std::optional<GameStore::GuessTarget> findGuessTarget (std::int64_t creationId);
};

} // namespace kalmora::server
