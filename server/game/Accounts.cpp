#include "server/game/Accounts.h"

#include "server/game/PlayerName.h"
#include "tri/core/AccountLimits.h"

#include <algorithm>
#include <iostream>

namespace kalmora::server
{

const char* Accounts::Outcome::text() const
{
    switch (kind)
    {
        case Kind::admitted:          return "";
        case Kind::nameNotAllowed:    return "Username contains characters that are not allowed";
        case Kind::nameTooShort:      return "Username Too Short";
        case Kind::nameTooLong:       return "Username Too Long";
        case Kind::passwordTooShort:  return "Password Too Short";
        case Kind::passwordTooLong:   return "Password Too Long";
        case Kind::nameTaken:         return "Username already taken";
        case Kind::wrongPassword:     return "Wrong username or password";
        case Kind::suspended:         return "This account is suspended";
        case Kind::tooManyAttempts:   return Quotas::rule (Quotas::Kind::failuresPerAddress).refusal;
        case Kind::tooManyLogIns:     return Quotas::rule (Quotas::Kind::logInsPerAddress).refusal;
        case Kind::tooManyAccounts:   return Quotas::rule (Quotas::Kind::accountsPerAddress).refusal;
        case Kind::busy:              return "The server is busy, please try again in a moment";
        case Kind::shuttingDown:      return "The server is shutting down, please try again";
        case Kind::failed:            return RequestFailures::sentence;
    }
    return RequestFailures::sentence;
}

int Accounts::Outcome::status() const
{
    if (kind == Kind::busy || kind == Kind::shuttingDown)
        return 503;
    return kind == Kind::failed ? failureStatus : 200;
}

//==============================================================================
Accounts::Accounts (const Settings& s, GameStore& st, QuotaStore& c, const Quotas& q, NameLookUps& n, RequestFailures& f,
                    Metrics* m)
    : settings (s), store (st), counts (c), quotas (q), nameLookUps (n), failures (f), metrics (m),
      hasher (s.argon2MemoryKiB, s.argon2Passes), hashes (s.maxConcurrentHashes, s.maxQueuedHashes)
{
    if (! hasher.isProductionStrength())
        std::cerr << "kalmora-server: warning: password hashing below 19 MiB and 2 passes; for tests only\n";
    decoyHash = hasher.hash ("decoy password for unknown names");
}

Accounts::~Accounts()
{
    stop();
}

void Accounts::stop()
{
    hashes.stop();
}

void Accounts::prepare()
{
    const auto guest = store.findUser (Quotas::guestName);
    if (! guest)
        store.createUser (Quotas::guestName, PlayerName::skeleton (Quotas::guestName), hasher.hash (settings.guestPassword),
                          nullptr, {});
    // The setting is authoritative: a changed guest password or hashing cost takes effect on start.
    else if (hasher.needsRehash (guest->passwordHash) || ! hasher.verify (guest->passwordHash, settings.guestPassword))
        store.setPasswordHash (guest->id, hasher.hash (settings.guestPassword));

    // The oldest account keeps a look-alike key two old names share; the other can still log in, but no new name
    // may look like either. Said at each start, once for each such account.
    for (const auto& user : store.usersWithoutSkeleton())
    {
        const auto key = PlayerName::skeleton (user.name);
        if (store.setSkeleton (user.id, key))
            continue;
        // Names from before the character rules may hold anything: control bytes never reach the log.
        const auto shown = [] (const StorageRecords::User& u) {
            auto name = u.name;
            std::replace_if (name.begin(), name.end(), [] (char c) { return (unsigned char) c < 0x20 || c == 0x7f; }, '?');
            return std::to_string (u.id) + " (\"" + name + "\")";
        };
        const auto older = store.userWithSkeleton (key);
        std::cerr << "kalmora-server: note: account " << shown (user) << " looks like account "
                  << (older ? shown (*older) : std::string ("an older one")) << "\n";
    }
}

void Accounts::count (Quotas::Kind refused)
{
    if (metrics != nullptr)
        metrics->refused (Quotas::rule (refused).reason);
}

void Accounts::admit (const StorageRecords::User& user, const std::string& address, const Place& place)
{
    if (! place.browserSession.empty())
        return store.startWebSession (place.browserSession, user.id);
    // Only the shared guest account may be logged in from several addresses at once.
    store.startSession (user.id, address, place.device, user.name != Quotas::guestName);
}

void Accounts::runHashed (std::function<Outcome()> job, Done done, std::function<void()> refused,
                          std::chrono::milliseconds delay)
{
    // The pause holds neither a thread nor a place in the queue, so slowed log-ins cannot crowd out others.
    const auto queued = std::chrono::steady_clock::now() + delay;
    hashes.postAfter (delay, [this, job = std::move (job), done = std::move (done), refused = std::move (refused),
                              queued] (WorkQueue::Turn turn, const WorkQueue::Release& release) {
        if (turn != WorkQueue::Turn::run)
        {
            if (turn == WorkQueue::Turn::full && metrics != nullptr)
                metrics->refused (Metrics::Refusal::hashQueueFull);
            if (refused)
                refused();
            release();
            return done ({ turn == WorkQueue::Turn::full ? Kind::busy : Kind::shuttingDown });
        }
        if (metrics != nullptr)
            metrics->hashWaited (std::chrono::duration_cast<std::chrono::microseconds> (std::chrono::steady_clock::now() - queued));
        Outcome outcome;
        try
        {
            outcome = job();
        }
        catch (const std::exception& e)
        {
            outcome = { Kind::failed, failures.record (e) };
        }
        release();
        done (outcome);
    });
}

std::chrono::milliseconds Accounts::delayFor (int nameFailures) const
{
    const auto excess = nameFailures - (int) settings.maxFailuresPerName;
    if (settings.maxFailuresPerName == 0 || excess < 0)
        return {};
    const auto limit = std::chrono::milliseconds (1000 * (long long) settings.maxLogInDelaySeconds);
    return std::min (limit, std::chrono::milliseconds (250LL << std::min (excess, 16)));
}

//==============================================================================
void Accounts::createUser (const std::string& rawName, const std::string& password, const std::string& address, Place place,
                           Done done)
{
    const auto checked = PlayerName::checkNew (rawName);
    switch (checked.problem)
    {
        case PlayerName::Problem::notAllowed: return done ({ Kind::nameNotAllowed });
        case PlayerName::Problem::tooShort:   return done ({ Kind::nameTooShort });
        case PlayerName::Problem::tooLong:    return done ({ Kind::nameTooLong });
        case PlayerName::Problem::none:       break;
    }
    if (password.size() < (size_t) AccountLimits::minPasswordLength)
        return done ({ Kind::passwordTooShort });
    if (password.size() > settings.maxPasswordBytes)
        return done ({ Kind::passwordTooLong });

    // Trying names to see which exist counts as failing, per network.
    const auto where = quotas.network (address);
    auto failure = *quotas.make (Quotas::Kind::failuresPerAddress, where);
    const auto failureLimit = failure.limit;
    failure.limit = 0;   // counted whatever the count
    if (failureLimit > 0 && counts.used (failure.key, failure.windowSeconds) >= failureLimit)
    {
        count (Quotas::Kind::failuresPerAddress);
        return done ({ Kind::tooManyAttempts });
    }
    // The house account's name is taken before its account exists, which is only once it has creations; what
    // public pages show for a name under review is nobody's name; neither may be imitated.
    if (PlayerName::isReserved (checked.skeleton) || store.findUser (checked.name))
    {
        counts.take ({ failure });
        return done ({ Kind::nameTaken });
    }

    std::vector<StorageRecords::Quota> quota;
    if (const auto q = quotas.make (Quotas::Kind::accountsPerAddress, where))
        quota.push_back (*q);
    const auto taken = counts.take (quota);
    if (taken.refused >= 0)
    {
        count (Quotas::Kind::accountsPerAddress);
        return done ({ Kind::tooManyAccounts });
    }

    runHashed (
        [this, checked, password, address, place = std::move (place), quota, failure, at = taken.at]() -> Outcome {
            const auto hash = hasher.hash (password);
            const bool browser = ! place.browserSession.empty();
            // The desktop's new account is logged in from its address in the same transaction.
            if (store.createUser (checked.name, checked.skeleton, hash, browser ? nullptr : &address, {})
                == GameStore::CreateResult::nameTaken)
            {
                counts.giveBack (quota, at);
                counts.take ({ failure });
                return { Kind::nameTaken };
            }
            if (! browser)
                return { Kind::admitted };
            const auto user = store.findUser (checked.name);
            if (! user)
                return { Kind::failed, 200 };
            admit (*user, address, place);
            return { Kind::admitted };
        },
        std::move (done));
}

void Accounts::logIn (const std::string& rawName, const std::string& password, const std::string& address, Place place,
                      Done done)
{
    const auto normalised = PlayerName::normalise (rawName);
    if (place.device.size() > GameStore::maxDeviceIdBytes || ! normalised || password.size() > settings.maxPasswordBytes)
        return done ({ Kind::wrongPassword });

    const auto& name = *normalised;
    const auto where = quotas.network (address);
    // The attempt counts as a failure from the start, so attempts under way count against the limits;
    // a right password takes it back. Per name and network, and per network: nobody else's failures can
    // refuse a player (or the guest) trying from elsewhere.
    const std::vector<StorageRecords::Quota> attempt { *quotas.make (Quotas::Kind::failuresPerNameAndAddress, name + "\n" + where),
                                                       *quotas.make (Quotas::Kind::failuresPerAddress, where) };
    auto all = attempt;
    std::vector<StorageRecords::Quota> logInQuota;
    if (const auto q = quotas.make (Quotas::Kind::logInsPerAddress, where))
    {
        logInQuota.push_back (*q);
        all.push_back (*q);
    }
    const auto taken = counts.take (all);
    if (taken.refused >= 0)
    {
        const bool failing = taken.refused < 2;
        count (failing ? Quotas::Kind::failuresPerAddress : Quotas::Kind::logInsPerAddress);
        return done ({ failing ? Kind::tooManyAttempts : Kind::tooManyLogIns });
    }

    // Failures for the name from anywhere slow its log-ins down, but never refuse one; the guest's password is
    // no secret, so its log-ins are never slowed.
    const std::vector<StorageRecords::Quota> nameFailure { *quotas.make (Quotas::Kind::failuresPerName, name) };
    const auto delay = name == Quotas::guestName ? std::chrono::milliseconds (0)
                                                 : delayFor (counts.used (nameFailure[0].key, nameFailure[0].windowSeconds));
    runHashed (
        [this, name, password, address, place = std::move (place), attempt, logInQuota, nameFailure, at = taken.at]() -> Outcome {
            const auto user = store.findUser (name);
            const bool right = user ? hasher.verify (user->passwordHash, password)
                                    : (hasher.verify (decoyHash, password), false);
            if (! right)
            {
                counts.giveBack (logInQuota, at);
                counts.take (nameFailure);
                return { Kind::wrongPassword };
            }
            counts.giveBack (attempt, at);
            // Said only to whoever knows the password.
            if (user->suspended)
                return { Kind::suspended };
            if (hasher.needsRehash (user->passwordHash))
                store.setPasswordHash (user->id, hasher.hash (password));
            admit (*user, address, place);
            return { Kind::admitted };
        },
        std::move (done), [this, all, at = taken.at] { counts.giveBack (all, at); }, delay);
}

Accounts::LogOutOutcome Accounts::logOut (const std::string& rawName, const std::string& device, const std::string& address)
{
    const auto name = PlayerName::normalise (rawName);
    if (! name)
        return LogOutOutcome::unknownName;
    if (! nameLookUps.take (address))
        return LogOutOutcome::tooManyLookUps;
    const auto user = store.findUser (*name);
    if (! user)
        return LogOutOutcome::unknownName;
    store.endSession (user->id, address, device);
    return LogOutOutcome::loggedOut;
}

} // namespace kalmora::server
