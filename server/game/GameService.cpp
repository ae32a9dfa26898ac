#include "server/game/GameService.h"

#include "server/http/FormData.h"
#include "server/http/ClientAddress.h"
#include "server/game/GuessJudge.h"
#include "server/game/PlayerName.h"
#include "server/game/StarterPack.h"
#include "server/storage/StorageError.h"
#include "server/game/TriValidator.h"
#include "server/settings/DecimalNumber.h"
#include "tri/core/AccountLimits.h"

#include <climits>
#include <cstdio>
#include <algorithm>
#include <iostream>

namespace kalmora::server
{

namespace
{
    const char* const ok = "succes";

    HttpServer::Answer fail (std::string text) { return { 200, std::move (text) }; }

    const char* const tooManyAttempts = "Too many attempts, try again in a minute";

    constexpr long long maxCountedSeconds = GameStore::Guess::maxCountedSeconds;

    /** A form field holding a decimal integer within [low, high]. */
    bool parseInteger (const std::string* text, long long low, long long high, long long& out)
    {
        const auto value = text != nullptr ? DecimalNumber::parse (*text, low, high) : std::nullopt;
        if (value)
            out = *value;
        return value.has_value();
    }

    std::string average (std::int64_t totalSeconds, std::int64_t count)
    {
        if (count <= 0)
            return "n/a";
        return std::to_string ((totalSeconds + count / 2) / count);
    }
}

//==============================================================================
GameService::GameService (const Settings& s, GameStore& st, RequestFailures& f, Metrics* m)
    : settings (s),
      storage (st),
      failures (f),
      metrics (m),
      hasher (s.argon2MemoryKiB, s.argon2Passes),
      nameLookUps (s, st, m),
      hashes (s.maxConcurrentHashes, s.maxQueuedHashes)
{
    if (! hasher.isProductionStrength())
        std::cerr << "kalmora-server: warning: password hashing below 19 MiB and 2 passes; for tests only\n";

    subjects = SubjectList::load (settings.effectiveSubjectsFile(), storage);

    decoyHash = hasher.hash ("decoy password for unknown names");
    ensureGuestAccount();
    giveSkeletons();
    if (const auto pack = settings.effectiveStarterPack(); ! pack.empty())
        StarterPack::addTo (storage, pack, subjects, settings.maxTriBytes, settings.maxTriangles, std::cerr);
}

GameService::~GameService()
{
    stop();
}

void GameService::stop()
{
    hashes.stop();
}

void GameService::ensureGuestAccount()
{
    const auto guest = storage.findUser (guestName);
    if (! guest)
    {
        storage.createUser (guestName, PlayerName::skeleton (guestName), hasher.hash (settings.guestPassword), nullptr, {});
        return;
    }
    // The setting is authoritative: a changed guest password or hashing cost takes effect on start.
    if (hasher.needsRehash (guest->passwordHash) || ! hasher.verify (guest->passwordHash, settings.guestPassword))
        storage.setPasswordHash (guest->id, hasher.hash (settings.guestPassword));
}

void GameService::giveSkeletons()
{
    // The oldest account keeps a skeleton two old names share; the other can still log in, but no new name
    // may look like either.
    for (const auto& user : storage.usersWithoutSkeleton())
        if (! storage.setSkeleton (user.id, PlayerName::skeleton (user.name)))
            std::cerr << "kalmora-server: note: account " << user.id << " looks like an older one\n";
}

void GameService::removeExpired()
{
    // Counts are kept for their longest window (an hour, or a longer throttle window) and one more.
    storage.removeExpired ((int) std::max (3600u, settings.throttleWindowSeconds) * 2);
}

//==============================================================================
void GameService::handle (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply)
{
    try
    {
        if (route.id == Routes::Id::unknown)
            return reply ({ 404, "Unknown request" });

        if (request.method != "POST")
            return reply ({ 405, "Please send requests as POST" });
        // The game client sends neither Origin nor Sec-Fetch-*: a browser does, for a page that posts here from
        // the player's own address, and that page must not act for the player.
        if (request.fromWebPage)
        {
            count (Metrics::Refusal::webPage);
            return reply ({ 403, "Requests from web pages are not accepted" });
        }

        const auto form = FormData::parse (request.body);
        if (! form)
            return reply (fail ("Malformed request"));
        const auto& address = request.address;

        using Id = Routes::Id;
        switch (route.id)
        {
            case Id::versionCheck:      return reply (versionCheck());
            case Id::createUser:        return createUser (*form, address, std::move (reply));
            case Id::logIn:             return logIn (*form, address, std::move (reply));
            case Id::logOut:            return reply (logOut (*form, address));
            case Id::triStats:          return reply (triStats (*form, address));
            case Id::guessStats:        return reply (guessStats (*form, address));
            case Id::getSubject:        return reply (getSubject());
            case Id::uploadTri:         return reply (uploadTri (*form, address));
            case Id::somethingToGuess:  return reply (somethingToGuess (address));
            case Id::takeAGuess:        return reply (takeAGuess (*form, address));
            default:                    return reply ({ 404, "Unknown request" });
        }
    }
    catch (const std::exception& e)
    {
        return reply (failure (e));
    }
}

GameService::Answer GameService::failure (const std::exception& e)
{
    return { failures.record (e), "Something went wrong on the server, please try again" };
}

void GameService::runHashed (std::function<Answer()> job, HttpServer::Reply reply, std::function<void()> refused,
                             std::chrono::milliseconds delay)
{
    // The pause holds neither a thread nor a place in the queue, so slowed log-ins cannot crowd out others.
    const auto queued = std::chrono::steady_clock::now() + delay;
    hashes.postAfter (delay, [this, job = std::move (job), refused = std::move (refused), queued] (WorkQueue::Turn turn,
                                                                                                   HttpServer::Reply answer) {
        if (turn != WorkQueue::Turn::run)
        {
            if (turn == WorkQueue::Turn::full)
                count (Metrics::Refusal::hashQueueFull);
            if (refused)
                refused();
            return answer (turn == WorkQueue::Turn::full ? Answer { 503, "The server is busy, please try again in a moment" }
                                                         : Answer { 503, "The server is shutting down, please try again" });
        }
        if (metrics != nullptr)
            metrics->hashWaited (std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - queued));
        Answer a;
        try
        {
            a = job();
        }
        catch (const std::exception& e)
        {
            a = failure (e);
        }
        answer (std::move (a));
    }, std::move (reply));
}

std::string GameService::playerKey (const std::string& name, const std::string& address)
{
    // Everyone may play as the guest: each address has its own share of the guest's quotas.
    return name == guestName ? name + "\n" + ClientAddress::key (address) : name;
}

std::chrono::milliseconds GameService::delayFor (int nameFailures) const
{
    const auto excess = nameFailures - (int) settings.maxFailuresPerName;
    if (settings.maxFailuresPerName == 0 || excess < 0)
        return {};
    const auto limit = std::chrono::milliseconds (1000 * (long long) settings.maxLogInDelaySeconds);
    return std::min (limit, std::chrono::milliseconds (250LL << std::min (excess, 16)));
}

//==============================================================================
GameService::Answer GameService::versionCheck()
{
    return { 200, std::string (ok) + "\n" + settings.version + "\n" + settings.versionMessage + "\n"
                      + settings.downloadUrl };
}

void GameService::createUser (const FormData& form, const std::string& address, HttpServer::Reply reply)
{
    const auto* rawName = form.get ("username");
    const auto* password = form.get ("password");
    if (rawName == nullptr || password == nullptr)
        return reply (fail ("Please give a username and a password"));
    createUser (*rawName, *password, address, nullptr, std::move (reply));
}

void GameService::createUser (const std::string& rawName, const std::string& password, const std::string& address,
                              Admit admit, HttpServer::Reply reply)
{
    const auto checked = PlayerName::checkNew (rawName);
    switch (checked.problem)
    {
        case PlayerName::Problem::notAllowed: return reply (fail ("Username contains characters that are not allowed"));
        case PlayerName::Problem::tooShort:   return reply (fail ("Username Too Short"));
        case PlayerName::Problem::tooLong:    return reply (fail ("Username Too Long"));
        case PlayerName::Problem::none:       break;
    }
    if (password.size() < (size_t) AccountLimits::minPasswordLength)
        return reply (fail ("Password Too Short"));
    if (password.size() > settings.maxPasswordBytes)
        return reply (fail ("Password Too Long"));

    // Trying names to see which exist counts as failing, per address.
    const auto where = ClientAddress::key (address);
    const Quotas failure { { "faila:" + where, (int) settings.throttleWindowSeconds, 0 } };
    if (settings.maxFailuresPerAddress > 0
        && storage.used (failure[0].key, failure[0].windowSeconds) >= (int) settings.maxFailuresPerAddress)
    {
        count (Metrics::Refusal::logInFailures);
        return reply (fail (tooManyAttempts));
    }
    // The house account's name is taken before its account exists, which is only once it has creations; what
    // public pages show for a name under review is nobody's name.
    static const auto houseSkeleton = PlayerName::skeleton (GameStore::houseName);
    if (checked.skeleton == houseSkeleton || checked.name == GameStore::nameUnderReview || storage.findUser (checked.name))
    {
        storage.take (failure);
        return reply (fail ("Username already taken"));
    }

    Quotas quota;
    if (settings.maxAccountsPerAddressPerHour > 0)
        quota.push_back ({ "account:" + where, 3600, (int) settings.maxAccountsPerAddressPerHour });
    const auto taken = storage.take (quota);
    if (taken.refused >= 0)
    {
        count (Metrics::Refusal::accountsPerAddress);
        return reply (fail ("Too many new accounts from your address, try again later"));
    }

    runHashed (
        [this, checked, password, address, admit = std::move (admit), quota, failure, at = taken.at] {
            const auto hash = hasher.hash (password);
            if (storage.createUser (checked.name, checked.skeleton, hash, admit ? nullptr : &address, {})
                == GameStore::CreateResult::nameTaken)
            {
                storage.giveBack (quota, at);
                storage.take (failure);
                return fail ("Username already taken");
            }
            if (! admit)
                return Answer { 200, ok };
            const auto user = storage.findUser (checked.name);
            return user ? admit (*user) : fail ("Something went wrong on the server, please try again");
        },
        std::move (reply));
}

void GameService::logIn (const FormData& form, const std::string& address, HttpServer::Reply reply)
{
    const auto* rawName = form.get ("username");
    const auto* password = form.get ("password");
    const auto* device = form.get ("deviceid");
    if (rawName == nullptr || password == nullptr || device == nullptr)
        return reply (fail ("Please give a username, a password and a device id"));
    if (device->size() > GameStore::maxDeviceIdBytes)
        return reply (fail ("Wrong username or password"));
    const auto normalised = PlayerName::normalise (*rawName);
    logIn (*rawName, *password, address,
           [this, device = *device, address, exclusive = ! normalised || *normalised != guestName] (const GameStore::User& user) {
               // Only the shared guest account may be logged in from several addresses at once.
               storage.startSession (user.id, address, device, exclusive);
               return Answer { 200, ok };
           },
           std::move (reply));
}

void GameService::logIn (const std::string& rawName, const std::string& password, const std::string& address, Admit admit,
                         HttpServer::Reply reply)
{
    const auto normalised = PlayerName::normalise (rawName);
    if (! normalised || password.size() > settings.maxPasswordBytes)
        return reply (fail ("Wrong username or password"));

    const auto& name = *normalised;
    const auto where = ClientAddress::key (address);
    const auto window = (int) settings.throttleWindowSeconds;
    // The attempt counts as a failure from the start, so attempts under way count against the limits;
    // a right password takes it back. Per name and address, and per address: nobody else's failures can
    // refuse a player (or the guest) trying from elsewhere.
    const Quotas attempt { { "failna:" + name + "\n" + where, window, (int) settings.maxFailuresPerNameAndAddress },
                           { "faila:" + where, window, (int) settings.maxFailuresPerAddress } };
    auto quotas = attempt;
    Quotas logInQuota;
    if (settings.maxLogInsPerAddressPerMinute > 0)
    {
        logInQuota.push_back ({ "login:" + where, 60, (int) settings.maxLogInsPerAddressPerMinute });
        quotas.push_back (logInQuota.back());
    }
    const auto taken = storage.take (quotas);
    if (taken.refused >= 0)
    {
        count (taken.refused < 2 ? Metrics::Refusal::logInFailures : Metrics::Refusal::logInsPerAddress);
        return reply (fail (taken.refused < 2 ? tooManyAttempts : "Too many log-ins from your address, try again in a minute"));
    }

    // Failures for the name from anywhere slow its log-ins down, but never refuse one; the guest's password is
    // no secret, so its log-ins are never slowed.
    const Quotas nameFailure { { "failn:" + name, window, 0 } };
    const auto delay = name == guestName ? std::chrono::milliseconds (0)
                                         : delayFor (storage.used (nameFailure[0].key, window));
    runHashed (
        [this, name, password, admit = std::move (admit), attempt, logInQuota, nameFailure, at = taken.at] {
            const auto user = storage.findUser (name);
            const bool right = user ? hasher.verify (user->passwordHash, password)
                                    : (hasher.verify (decoyHash, password), false);
            if (! right)
            {
                storage.giveBack (logInQuota, at);
                storage.take (nameFailure);
                return fail ("Wrong username or password");
            }
            storage.giveBack (attempt, at);
            // Said only to whoever knows the password.
            if (user->suspended)
                return fail ("This account is suspended");
            if (hasher.needsRehash (user->passwordHash))
                storage.setPasswordHash (user->id, hasher.hash (password));
            return admit (*user);
        },
        std::move (reply), [this, quotas, at = taken.at] { storage.giveBack (quotas, at); }, delay);
}

GameService::Answer GameService::logOut (const FormData& form, const std::string& address)
{
    const auto* rawName = form.get ("username");
    const auto* device = form.get ("deviceid");
    if (rawName == nullptr || device == nullptr)
        return fail ("Please give a username and a device id");
    const auto name = PlayerName::normalise (*rawName);
    if (! name)
        return fail ("Unknown username");
    if (! nameLookUps.take (address))
        return fail (NameLookUps::refusal);
    const auto user = storage.findUser (*name);
    if (! user)
        return fail ("Unknown username");
    storage.endSession (user->id, address, *device);
    return { 200, ok };
}

GameService::Answer GameService::statsAnswer (const FormData& form, const std::string& address,
                                              std::string (*compose) (const GameStore::Stats&))
{
    const auto* rawName = form.get ("username");
    if (rawName == nullptr)
        return fail ("Please give a username");
    const auto name = PlayerName::normalise (*rawName);
    if (! name)
        return fail ("Unknown username");
    if (! nameLookUps.take (address))
        return fail (NameLookUps::refusal);
    const auto stats = storage.stats (*name);
    if (! stats)
        return fail ("Unknown username");
    return { 200, std::string (ok) + compose (*stats) };
}

GameService::Answer GameService::triStats (const FormData& form, const std::string& address)
{
    return statsAnswer (form, address, [] (const GameStore::Stats& stats)
    {
        return "Tri\nCreated: " + std::to_string (stats.triCreated)
             + "\nSolved: " + std::to_string (stats.triSolved)
             + "\nAvg Time: " + average (stats.triSolveSeconds, stats.triSolved);
    });
}

GameService::Answer GameService::guessStats (const FormData& form, const std::string& address)
{
    return statsAnswer (form, address, [] (const GameStore::Stats& stats)
    {
        return "Guesses\nSolved: " + std::to_string (stats.guessesSolved)
             + "\nAvg Time: " + average (stats.guessSolveSeconds, stats.guessesSolved);
    });
}

GameService::Answer GameService::getSubject()
{
    const auto& subject = subjects.pickAtRandom();
    return { 200, std::string (ok) + "," + std::to_string (subject.id) + "," + subject.word };
}

GameService::Answer GameService::uploadTri (const FormData& form, const std::string& address)
{
    const auto* rawName = form.get ("username");
    const auto* answer = form.get ("answer");
    const auto* data = form.get ("data");
    if (rawName == nullptr || answer == nullptr || data == nullptr)
        return fail ("Please give a username, a subject and a creation");
    // No name that long is logged in anywhere.
    const auto normalised = PlayerName::normalise (*rawName);
    if (! normalised)
        return fail ("Please log in first");
    const auto& name = *normalised;

    // The checks that need no database come first; the log-in is checked as the creation is stored,
    // and a refusal names a missing log-in before anything else.
    std::string problem;
    long long subjectId = 0;
    const SubjectList::Entry* subject = nullptr;
    if (! parseInteger (answer, 1, LLONG_MAX, subjectId) || (subject = subjects.find (subjectId)) == nullptr)
        problem = "Unknown subject";
    else
        problem = TriValidator::check (*data, settings.maxTriBytes, settings.maxTriangles);
    if (! problem.empty())
        return fail (storage.loggedInUser (name, address) ? problem : "Please log in first");

    // The log-in, the quota and the creation are checked and written in one transaction; a missing log-in is
    // refused first, so nobody else's attempts count against a player's.
    GameStore::Charge charge;
    if (settings.maxUploadsPerPlayerPerHour > 0)
        charge.counted.push_back ({ "upload:" + playerKey (name, address), 3600, (int) settings.maxUploadsPerPlayerPerHour });
    const auto written = storage.addCreation (name, address, subjectId, *data, charge);
    if (written.result == GameStore::WriteResult::refused)
    {
        count (Metrics::Refusal::uploadsPerPlayer);
        return fail ("Upload limit reached, try again later");
    }
    if (written.result != GameStore::WriteResult::done)
        return fail ("Please log in first");
    guessTargets.add ({ written.id, subject->id, subject->word });
    return { 200, std::string (ok) + "\n" + std::to_string (written.id) };
}

GameService::Answer GameService::somethingToGuess (const std::string& address)
{
    // The request names nobody: whoever is logged in from its address is spared their own Tris and those they
    // solved, while any other is left.
    const auto creation = storage.randomCreation ({ address, 0, guestName });
    if (! creation)
        return fail ("Nothing to guess yet");
    // The guess on it usually follows soon.
    if (const auto* subject = subjects.find (creation->subjectId))
        guessTargets.add ({ creation->id, subject->id, subject->word });
    return { 200, std::string (ok) + "\n" + std::to_string (creation->id) + "\n" + creation->creatorName + "\n"
                      + creation->data };
}

GameService::Answer GameService::takeAGuess (const FormData& form, const std::string& address)
{
    const auto* rawName = form.get ("username");
    const auto* answer = form.get ("answer");
    long long tri = 0, timeSpent = 0, hints = 0, tries = 0;
    if (rawName == nullptr || answer == nullptr)
        return fail ("Please give a username and a guess");
    if (! parseInteger (form.get ("tri"), 0, LLONG_MAX, tri)
        || ! parseInteger (form.get ("timespent"), INT_MIN, INT_MAX, timeSpent)
        || ! parseInteger (form.get ("hints"), INT_MIN, INT_MAX, hints)
        || ! parseInteger (form.get ("tries"), INT_MIN, INT_MAX, tries))
        return fail ("Malformed guess");
    const auto normalised = PlayerName::normalise (*rawName);
    if (! normalised)
        return fail (answer->size() > GameStore::Guess::maxAnswerBytes ? "Guess too long" : "Please log in first");
    return guess ({ *normalised, address, {} }, tri, *answer, timeSpent, hints, tries);
}

bool GameService::loggedIn (const Guesser& who)
{
    return who.webSession.empty() ? storage.loggedInUser (who.name, who.address).has_value()
                                  : storage.webSession (who.webSession).has_value();
}

GameService::Answer GameService::guess (const Guesser& who, std::int64_t tri, const std::string& answer, long long timeSpent,
                                        long long hints, long long tries)
{
    if (answer.size() > GameStore::Guess::maxAnswerBytes)
        return fail ("Guess too long");
    const auto& name = who.name;
    const auto& address = who.address;

    // As with uploads, the log-in is checked as the guess is stored; it still comes first among refusals.
    const auto target = findGuessTarget (tri);
    if (! target)
        return fail (loggedIn (who) ? "Unknown creation" : "Please log in first");

    // A subject dropped from the list since is still judged against its stored word.
    const auto* subject = subjects.find (target->subjectId);
    const auto comparableGuess = GuessJudge::normalise (answer);
    const bool right = subject != nullptr ? subject->accepts (comparableGuess)
                                          : GuessJudge::matches (comparableGuess, GuessJudge::normalise (target->subjectWord));

    // Wrong guesses on one creation are limited, so nobody solves by trying every word; once the limit is
    // reached every guess on it is refused, or the refusal itself would tell right from wrong. The log-in,
    // the quotas and the guess are checked and written in one transaction, refusals in that order.
    GameStore::Charge charge;
    const auto quotaKey = playerKey (name, address);
    const auto wrongKey = "wrong:" + quotaKey + "\n" + std::to_string (tri);
    const auto wrongLimit = (int) settings.maxWrongGuessesPerCreationPerHour;
    if (wrongLimit > 0)
        (right ? charge.checked : charge.counted).push_back ({ wrongKey, 3600, wrongLimit });
    if (settings.maxGuessesPerPlayerPerMinute > 0)
        charge.counted.push_back ({ "guess:" + quotaKey, 60, (int) settings.maxGuessesPerPlayerPerMinute });

    const GameStore::Guess made { tri, answer, right, timeSpent, std::clamp (timeSpent, 0LL, maxCountedSeconds), hints, tries };
    const auto written = who.webSession.empty() ? storage.recordGuess (name, address, made, charge)
                                                : storage.recordWebGuess (who.webSession, made, charge);
    switch (written.result)
    {
        case GameStore::WriteResult::done:
            return { 200, std::string (ok) + "\n" + (right ? "1" : "0") };
        case GameStore::WriteResult::notLoggedIn:
            return fail ("Please log in first");
        case GameStore::WriteResult::unknownCreation:
            // A creation hidden by a moderator (or by a suspended player) is no longer there to guess.
            return fail ("Unknown creation");
        case GameStore::WriteResult::refused:
            break;
    }
    const bool wrong = written.refusedKey == wrongKey;
    count (wrong ? Metrics::Refusal::wrongGuessesPerCreation : Metrics::Refusal::guessesPerPlayer);
    return fail (wrong ? "Too many wrong guesses on this Tri, try another one" : "Too many guesses, please slow down");
}

std::optional<GameStore::GuessTarget> GameService::findGuessTarget (std::int64_t creationId)
{
    if (auto known = guessTargets.find (creationId))
        return known;
    auto target = storage.findGuessTarget (creationId);
    if (target)
        guessTargets.add (*target);
    return target;
}

} // namespace kalmora::server
