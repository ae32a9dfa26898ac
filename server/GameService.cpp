/*
 * Answers the game's requests: accounts, sessions, statistics, uploaded creations and guesses. The
 * handle method checks path and method, decodes the form and picks an endpoint by name. Most
 * endpoints return their answer directly, while account creation and log-in pass a job to a thread
 * pool, because password hashing is slow, and reply from there. Storage holds the lasting state;
 * the subject list and the cache of guess targets save database reads. Exceptions on either path
 * end in the same failure answer.
 */
#include "server/GameService.h"

#include "server/FormData.h"
#include "server/GuessJudge.h"
#include "server/StorageError.h"
#include "server/TriValidator.h"
#include "tri/core/AccountLimits.h"

#include <boost/asio/post.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace
{
    // The statistics answers append their text straight to this word and the client cuts off six
    // characters, so its length and spelling are part of the protocol.
    const char* const ok = "succes";
    const std::string prefix = "/Kalmora/";

    // A refusal travels with status 200; the client recognises it by the missing success word and
    // shows the text.
    HttpServer::Answer fail (std::string text) { return { 200, std::move (text) }; }

    /** Code points of a name (the form holds valid UTF-8 only), or -1 if it holds a control character. */
    long nameLength (const std::string& s)
    {
        long count = 0;
        for (size_t i = 0; i < s.size(); ++i)
        {
            const auto c = (unsigned char) s[i];
            // Names travel on one line of an answer; invisible controls would let two names look alike.
            if (c < 0x20 || c == 0x7f)
                return -1;
            // In UTF-8 these are the byte 0xc2 followed by 0x80 to 0x9f; U+0085, for example, is
            // c2 85. From c2 a0 on the characters are allowed.
            if (c == 0xc2 && i + 1 < s.size() && (unsigned char) s[i + 1] < 0xa0)
                return -1;   // C1 controls U+0080 to U+009F
            // Continuation bytes have the form 10xxxxxx and are skipped, so "é" (c3 a9) counts
            // once.
            if ((c & 0xc0) != 0x80)
                ++count;
        }
        return count;
    }

    /** A strictly decimal integer within [low, high]. */
    bool parseInteger (const std::string* text, long long low, long long high, long long& out)
    {
        // A null text means the field was absent. Twenty characters are enough for the longest
        // 64-bit value, a minus sign and 19 digits.
        if (text == nullptr || text->empty() || text->size() > 20)
            return false;
        const auto start = (*text)[0] == '-' ? 1u : 0u;
        // Refuses a lone "-" and anything but digits after the sign, including the leading blanks
        // and "+" that strtoll would accept.
        if (start == text->size() || text->find_first_not_of ("0123456789", start) != std::string::npos)
            return false;
        // strtoll reports overflow through errno and does not clear it on success, so an old value
        // must go first.
        errno = 0;
        const auto v = std::strtoll (text->c_str(), nullptr, 10);
        if (errno != 0 || v < low || v > high)
            return false;
        out = v;
        return true;
    }

    std::string average (std::int64_t totalSeconds, std::int64_t count)
    {
        if (count <= 0)
            return "n/a";
        // Adding half the count rounds to the nearest second: 7 seconds over 2 gives (7 + 1) / 2 =
        // 4, where plain division would give 3.
        return std::to_string ((totalSeconds + count / 2) / count);
    }
}

//==============================================================================
GameService::GameService (const Settings& s, Storage& st)
    : settings (s),
      storage (st),
      hasher (s.argon2MemoryKiB, s.argon2Passes),
      hashPool (std::max (1u, s.maxConcurrentHashes))
{
    if (! hasher.isProductionStrength())
        std::cerr << "kalmora-server: warning: password hashing below 19 MiB and 2 passes; for tests only\n";

    // Storage gives the words their ids. The in-memory list is built from what it returns, so ids
    // sent to clients match those in the database.
    const auto words = SubjectList::readFile (settings.effectiveSubjectsFile());
    std::vector<std::pair<std::int64_t, std::string>> known;
    for (auto& subject : storage.syncSubjects (words))
        known.emplace_back (subject.id, std::move (subject.word));
    subjects.assign (known);

    // Made by the same hasher as real passwords, so checking against it in logIn costs about as
    // much as checking a real account.
    decoyHash = hasher.hash ("decoy password for unknown names");
    ensureGuestAccount();
}

GameService::~GameService()
{
    stop();
}

void GameService::stop()
{
    // The flag must be set before the join: jobs still queued then answer with a refusal instead
    // of hashing, and the join waits just for those already running.
    stopping = true;
    hashPool.join();
}

void GameService::ensureGuestAccount()
{
    // Runs in the constructor, so the guest account exists before the first request is handled.
    const auto guest = storage.findUser (guestName);
    if (! guest)
    {
        storage.createUser (guestName, hasher.hash (settings.guestPassword), nullptr, {});
        return;
    }
    // The setting is authoritative: a changed guest password or hashing cost takes effect on start.
    if (hasher.needsRehash (guest->passwordHash) || ! hasher.verify (guest->passwordHash, settings.guestPassword))
        storage.setPasswordHash (guest->id, hasher.hash (settings.guestPassword));
}

//==============================================================================
void GameService::handle (HttpServer::Request&& request, HttpServer::Reply reply)
{
    // Covers work done on the calling thread. Jobs on the hash pool run after this method has
    // returned and have their own catch in runHashed.
    try
    {
        auto target = std::string_view (request.target);
        // Drops a query string: "/Kalmora/LogIn.php?x=1" leads to the endpoint "LogIn.php".
        // Without a '?', find returns npos and the whole target stays.
        target = target.substr (0, target.find ('?'));
        if (target.substr (0, prefix.size()) != prefix)
            return reply ({ 404, "Unknown request" });
        const auto endpoint = target.substr (prefix.size());

        if (request.method != "POST")
            return reply ({ 405, "Please send requests as POST" });

        const auto form = FormData::parse (request.body);
        if (! form)
            return reply (fail ("Malformed request"));
        const auto& address = request.address;

        if (endpoint == "VersionCheck.php")             return reply (versionCheck());
        // This endpoint and the log-in take over the reply itself, since they may answer later
        // from a pool thread. The others have their answer ready before this method returns.
        if (endpoint == "CreateUser.php")               return createUser (*form, address, std::move (reply));
        if (endpoint == "LogIn.php")                    return logIn (*form, address, std::move (reply));
        if (endpoint == "LogOut.php")                   return reply (logOut (*form, address));
        if (endpoint == "GetTriStats.php")              return reply (triStats (*form));
        if (endpoint == "GetGuessStats.php")            return reply (guessStats (*form));
        if (endpoint == "GetSubject.php")               return reply (getSubject());
        if (endpoint == "UploadTri.php")                return reply (uploadTri (*form, address));
        if (endpoint == "GetSomethingToGuess.php")      return reply (somethingToGuess());
        if (endpoint == "TakeAGuess.php")               return reply (takeAGuess (*form, address));
        return reply ({ 404, "Unknown request" });
    }
    catch (const std::exception& e)
    {
        return reply (failure (e));
    }
}

GameService::Answer GameService::failure (const std::exception& e)
{
    // During a database outage every request fails the same way: say so once a second, not once a request.
    {
        // Failures can come from network threads and hash threads at once, so the time and the
        // counter are guarded together.
        std::lock_guard<std::mutex> guard (errorLogLock);
        const auto now = std::chrono::steady_clock::now();
        if (now - lastErrorLogged >= std::chrono::seconds (1))
        {
            std::cerr << "kalmora-server: " << e.what();
            // If five errors fall within one second, the first is printed and four are counted;
            // the next one printed adds "(and 4 more errors)".
            if (errorsNotLogged > 0)
                std::cerr << " (and " << errorsNotLogged << " more errors)";
            std::cerr << "\n";
            lastErrorLogged = now;
            errorsNotLogged = 0;
        }
        else
        {
            ++errorsNotLogged;
        }
    }
    // The database cannot answer now, or cannot write: a load balancer may send the player elsewhere.
    const auto* storageError = dynamic_cast<const StorageError*> (&e);
    // Storage errors of a kind other than "other" give 503; the rest, including exceptions from
    // elsewhere, give 500. The details go to the log, while the client gets a general text.
    const bool temporary = storageError != nullptr && storageError->kind != StorageError::Kind::other;
    return { temporary ? 503 : 500, "Something went wrong on the server, please try again" };
}

// Runs a job on the hash pool and sends its result. True means the job was queued and the reply
// moved into it; false means the refusal has already been sent. Either way the caller must not use
// the reply again.
bool GameService::runHashed (std::function<Answer()> job, HttpServer::Reply& reply)
{
    if (stopping)
    {
        reply ({ 503, "The server is shutting down, please try again" });
        return false;
    }
    // fetch_add returns the count before the increment. With a limit of 8, the eighth job sees 7
    // and enters; the ninth sees 8, gives its place back and is refused. Running jobs count too,
    // as the place is freed after the work.
    if (hashesWaiting.fetch_add (1) >= settings.maxQueuedHashes)
    {
        --hashesWaiting;
        reply ({ 503, "The server is busy, please try again in a moment" });
        return false;
    }
    boost::asio::post (hashPool, [this, job = std::move (job), reply = std::move (reply)] {
        Answer answer { 503, "The server is shutting down, please try again" };
        try
        {
            // Once stopping, what is still queued is refused rather than run after the network has gone.
            if (! stopping)
                answer = job();
        }
        catch (const std::exception& e)
        {
            answer = failure (e);
        }
        // Freed before replying, so a client that sends its next request on receiving the answer
        // does not find its own finished job still counted.
        --hashesWaiting;
        reply (std::move (answer));
    });
    return true;
}

// Failures are counted under two kinds of key, one per address and one per name, each with its own
// limit. The prefixes keep a name that looks like an address from sharing its counter. An empty
// name skips the second check.
bool GameService::isThrottled (const std::string& name, const std::string& address)
{
    const auto window = (int) settings.throttleWindowSeconds;
    if (storage.recentFailures ("address:" + address, window) >= (int) settings.maxFailuresPerAddress)
        return true;
    return ! name.empty() && storage.recentFailures ("name:" + name, window) >= (int) settings.maxFailuresPerName;
}

//==============================================================================
GameService::Answer GameService::versionCheck()
{
    return { 200, std::string (ok) + "\n" + settings.version + "\n" + settings.versionMessage + "\n"
                      + settings.downloadUrl };
}

void GameService::createUser (const FormData& form, const std::string& address, HttpServer::Reply reply)
{
    const auto* name = form.get ("username");
    const auto* password = form.get ("password");
    if (name == nullptr || password == nullptr)
        return reply (fail ("Please give a username and a password"));

    const auto length = nameLength (*name);
    // Must come before the minimum check, because the -1 for control characters would otherwise be
    // reported as a name that is too short.
    if (length < 0)
        return reply (fail ("Username contains characters that are not allowed"));
    if (length < AccountLimits::minNameLength)
        return reply (fail ("Username Too Short"));
    if (length > AccountLimits::maxNameLength)
        return reply (fail ("Username Too Long"));
    // Password limits count bytes, whereas the name limits count code points.
    if (password->size() < (size_t) AccountLimits::minPasswordLength)
        return reply (fail ("Password Too Short"));
    if (password->size() > settings.maxPasswordBytes)
        return reply (fail ("Password Too Long"));

    // With an empty name just the address is counted, and the check comes before the hash is paid
    // for.
    if (isThrottled ({}, address))
        return reply (fail ("Too many attempts, try again in a minute"));
    // An early look that spares hashing for a name already in use. It cannot settle the matter,
    // since another request may take the name while this one waits in the queue.
    if (storage.findUser (*name))
    {
        // Asking for a taken name counts as a failure of the address, so trying out many names
        // runs into the throttle.
        storage.recordFailure ({ "address:" + address }, (int) settings.throttleWindowSeconds);
        return reply (fail ("Username already taken"));
    }

    // The job copies the strings, because the form is gone by the time a pool thread runs it.
    runHashed (
        [this, name = *name, password = *password, address] {
            const auto hash = hasher.hash (password);
            // Storage has the last word: of two requests racing for one name, the later is told
            // here that it is taken.
            if (storage.createUser (name, hash, &address, {}) == Storage::CreateResult::nameTaken)
                return fail ("Username already taken");
            return Answer { 200, ok };
        },
        reply);
}

void GameService::logIn (const FormData& form, const std::string& address, HttpServer::Reply reply)
{
    const auto* name = form.get ("username");
    const auto* password = form.get ("password");
    const auto* device = form.get ("deviceid");
    if (name == nullptr || password == nullptr || device == nullptr)
        return reply (fail ("Please give a username, a password and a device id"));
    // A code point takes at most four bytes in UTF-8, so a longer name cannot have passed
    // createUser. The answer is the same as for a wrong password and does not reveal which field
    // was at fault.
    if (name->size() > 4 * (size_t) AccountLimits::maxNameLength || password->size() > settings.maxPasswordBytes || device->size() > 128)
        return reply (fail ("Wrong username or password"));

    if (isThrottled (*name, address))
        return reply (fail ("Too many attempts, try again in a minute"));

    runHashed (
        [this, name = *name, password = *password, device = *device, address] {
            const auto user = storage.findUser (name);
            // For an unknown name the password is checked against the decoy hash and the comma
            // operator discards the result for false. The answer then takes about as long as for a
            // known name.
            const bool right = user ? hasher.verify (user->passwordHash, password)
                                    : (hasher.verify (decoyHash, password), false);
            if (! right)
            {
                // The same two keys that isThrottled reads; a change to one place needs the other
                // changed too.
                storage.recordFailure ({ "name:" + name, "address:" + address },
                                       (int) settings.throttleWindowSeconds);
                return fail ("Wrong username or password");
            }
            // The plain password is at hand here and known to be right, which makes this the
            // moment to replace a hash made with older cost settings.
            if (hasher.needsRehash (user->passwordHash))
                storage.setPasswordHash (user->id, hasher.hash (password));
            // Only the shared guest account may be logged in from several addresses at once.
            storage.startSession (user->id, address, device, name != guestName);
            return Answer { 200, ok };
        },
        reply);
}

GameService::Answer GameService::logOut (const FormData& form, const std::string& address)
{
    const auto* name = form.get ("username");
    const auto* device = form.get ("deviceid");
    if (name == nullptr || device == nullptr)
        return fail ("Please give a username and a device id");
    const auto user = storage.findUser (*name);
    if (! user)
        return fail ("Unknown username");
    // The session is identified by user, address and device together, the same values startSession
    // was given.
    storage.endSession (user->id, address, *device);
    return { 200, ok };
}

// Shared by both statistics endpoints: looks up the player and lets compose write the text. It is
// a plain function pointer, so the lambdas passed in cannot capture anything.
GameService::Answer GameService::statsAnswer (const FormData& form, std::string (*compose) (const Storage::Stats&))
{
    const auto* name = form.get ("username");
    if (name == nullptr)
        return fail ("Please give a username");
    const auto stats = storage.stats (*name);
    if (! stats)
        return fail ("Unknown username");
    // No separator follows the success word, unlike in the other answers with content; the client
    // relies on that.
    return { 200, std::string (ok) + compose (*stats) };
}

GameService::Answer GameService::triStats (const FormData& form)
{
    return statsAnswer (form, [] (const Storage::Stats& stats)
    {
        return "Tri\nCreated: " + std::to_string (stats.triCreated)
             + "\nSolved: " + std::to_string (stats.triSolved)
             + "\nAvg Time: " + average (stats.triSolveSeconds, stats.triSolved);
    });
}

GameService::Answer GameService::guessStats (const FormData& form)
{
    return statsAnswer (form, [] (const Storage::Stats& stats)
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
    const auto* name = form.get ("username");
    const auto* answer = form.get ("answer");
    const auto* data = form.get ("data");
    if (name == nullptr || answer == nullptr || data == nullptr)
        return fail ("Please give a username, a subject and a creation");

    // The checks that need no database come first; the log-in is checked as the creation is stored,
    // and a refusal names a missing log-in before anything else.
    std::string problem;
    long long subjectId = 0;
    const SubjectList::Entry* subject = nullptr;
    // The subject is looked up inside the condition, after the number has parsed. When no problem
    // is reported, it is therefore not null and can be used below.
    if (! parseInteger (answer, 1, LLONG_MAX, subjectId) || (subject = subjects.find (subjectId)) == nullptr)
        problem = "Unknown subject";
    else
        problem = TriValidator::check (*data, settings.maxTriBytes);
    // The log-in is queried separately just on this refusal path. An accepted upload has it
    // checked inside addCreation, which saves a database call.
    if (! problem.empty())
        return fail (storage.loggedInUser (*name, address) ? problem : "Please log in first");

    const auto id = storage.addCreation (*name, address, subjectId, *data);
    if (! id)
        return fail ("Please log in first");
    // Remembers the solution, so the first guess on the new creation need not read it from the
    // database.
    guessTargets.add ({ *id, subject->id, subject->word });
    return { 200, std::string (ok) + "\n" + std::to_string (*id) };
}

GameService::Answer GameService::somethingToGuess()
{
    const auto creation = storage.randomCreation();
    if (! creation)
        return fail ("Nothing to guess yet");
    // The guess on it usually follows soon.
    if (const auto* subject = subjects.find (creation->subjectId))
        guessTargets.add ({ creation->id, subject->id, subject->word });
    // Data goes last because it may span lines. The creator's name holds no line break, as
    // nameLength refuses control characters, so the first three breaks separate the fields.
    return { 200, std::string (ok) + "\n" + std::to_string (creation->id) + "\n" + creation->creatorName + "\n"
                      + creation->data };
}

GameService::Answer GameService::takeAGuess (const FormData& form, const std::string& address)
{
    const auto* name = form.get ("username");
    const auto* answer = form.get ("answer");
    long long tri = 0, timeSpent = 0, hints = 0, tries = 0;
    if (name == nullptr || answer == nullptr)
        return fail ("Please give a username and a guess");
    // An absent field reaches parseInteger as null and is refused there. The other three numbers
    // must fit an int, and negative values pass.
    if (! parseInteger (form.get ("tri"), 0, LLONG_MAX, tri)
        || ! parseInteger (form.get ("timespent"), INT_MIN, INT_MAX, timeSpent)
        || ! parseInteger (form.get ("hints"), INT_MIN, INT_MAX, hints)
        || ! parseInteger (form.get ("tries"), INT_MIN, INT_MAX, tries))
        return fail ("Malformed guess");
    if (answer->size() > 1000)
        return fail ("Guess too long");

    // As with uploads, the log-in is checked as the guess is stored; it still comes first among refusals.
    const auto target = findGuessTarget (tri);
    if (! target)
        return fail (storage.loggedInUser (*name, address) ? "Unknown creation" : "Please log in first");

    // A subject dropped from the list since is still judged against its stored word.
    const auto* subject = subjects.find (target->subjectId);
    // A listed subject brings its comparable form ready made; a stored word is normalised here,
    // like the guess itself.
    const auto word = subject != nullptr ? subject->comparable : GuessJudge::normalise (target->subjectWord);
    const bool right = GuessJudge::matches (GuessJudge::normalise (*answer), word);

    // Wrong guesses are recorded as well as right ones. A false result means the player is not
    // logged in.
    if (! storage.recordGuess (*name, address, { tri, *answer, right, timeSpent, hints, tries }))
        return fail ("Please log in first");
    // A wrong guess is still a successful request: it answers "succes\n0", a right one
    // "succes\n1".
    return { 200, std::string (ok) + "\n" + (right ? "1" : "0") };
}

std::optional<Storage::GuessTarget> GameService::findGuessTarget (std::int64_t creationId)
{
    // Tries the cache before the database. Unknown ids are not remembered, so asking for one again
    // goes to storage again.
    if (auto known = guessTargets.find (creationId))
        return known;
    auto target = storage.findGuessTarget (creationId);
    if (target)
        guessTargets.add (*target);
    return target;
}
