/*
 * Answers the desktop client's form posts in plain text. One table of names and member pointers
 * yields the routes, and each route hands its endpoint to answer(), which checks the method, the
 * origin and the form before calling it. An endpoint takes its fields from the form, asks the game
 * and sends the result through the reply; creating a user and logging in do so from a callback
 * that receives the outcome. Refusals made with fail() travel with status 200, so the leading word
 * tells success from refusal, not the status.
 */
#include "server/desktop/DesktopProtocol.h"

#include "server/base/DecimalNumber.h"
#include "server/http/FormData.h"
#include "server/policy/Quotas.h"

#include <climits>

namespace kalmora::server
{

namespace
{
    /** The word every answer of a request that did what it asked begins with. */
    const std::string ok = "succes";

    HttpServer::Answer fail (std::string text) { return { 200, std::move (text) }; }

    const char* const unknownRequest = "Unknown request";

    /** A form field holding a decimal integer within [low, high]. */
    bool parseInteger (const std::string* text, long long low, long long high, long long& out)
    {
        // A missing field (null), a malformed one and one out of range all come out as no value,
        // and `out` then keeps what it held.
        const auto value = text != nullptr ? DecimalNumber::parse (*text, low, high) : std::nullopt;
        if (value)
            out = *value;
        return value.has_value();
    }

    std::string average (std::int64_t totalSeconds, std::int64_t count)
    {
        // Without any solves there is no average, and the division below would divide by zero.
        if (count <= 0)
            return "n/a";
        // Adding half the count rounds to the nearest second instead of down: 10 seconds over 4
        // solves give (10 + 2) / 4 = 3, where plain division gives 2.
        return std::to_string ((totalSeconds + count / 2) / count);
    }
}

//==============================================================================
DesktopProtocol::DesktopProtocol (const Settings& s, Game& g, RequestFailures& f, Metrics* m)
    : settings (s), game (g), failures (f), metrics (m)
{
}

// Both endpoints() and routes() are built from this list, so a row added here reaches the names
// and the route table together, in the same order.
const std::vector<DesktopProtocol::Entry>& DesktopProtocol::entries()
{
    static const std::vector<Entry> list {
        { "VersionCheck.php", &DesktopProtocol::versionCheck },
        { "CreateUser.php", &DesktopProtocol::createUser },
        { "LogIn.php", &DesktopProtocol::logIn },
        { "LogOut.php", &DesktopProtocol::logOut },
        { "GetTriStats.php", &DesktopProtocol::triStats },
        { "GetGuessStats.php", &DesktopProtocol::guessStats },
        { "GetSubject.php", &DesktopProtocol::getSubject },
        { "UploadTri.php", &DesktopProtocol::uploadTri },
        { "GetSomethingToGuess.php", &DesktopProtocol::somethingToGuess },
        { "TakeAGuess.php", &DesktopProtocol::takeAGuess },
    };
    return list;
}

std::vector<std::string_view> DesktopProtocol::endpoints()
{
    // The views point at string literals, so they stay valid after the vector is gone.
    std::vector<std::string_view> names;
    for (const auto& e : entries())
        names.push_back (e.name);
    return names;
}

std::vector<RouteTable::Route> DesktopProtocol::routes()
{
    // Each handler captures `this` and a copy of the member pointer, so this object must outlive
    // whatever holds the rows.
    std::vector<RouteTable::Route> rows;
    for (const auto& e : entries())
        rows.push_back ({ std::string (prefix) + std::string (e.name), RouteTable::Match::exact, std::string (e.name), {},
                          [this, endpoint = e.endpoint] (const RouteTable::Route&, HttpServer::Request&& request, Reply reply) {
                              answer (endpoint, std::move (request), std::move (reply));
                          } });
    return rows;
}

std::vector<RouteTable::Route> DesktopProtocol::unknownRoutes()
{
    // Looks at neither method nor body: a GET outside the prefix gets 404 here, while a GET for an
    // unknown name under the prefix goes through answer() and gets 405.
    const auto unknown = [] (const RouteTable::Route&, HttpServer::Request&&, Reply reply) { reply ({ 404, unknownRequest }); };
    return { { std::string (prefix), RouteTable::Match::prefix, "other", {},
               [this] (const RouteTable::Route&, HttpServer::Request&& request, Reply reply) {
                   // Any other name under the prefix is refused as the endpoints refuse, then as unknown.
                   answer (nullptr, std::move (request), std::move (reply));
               } },
             { "", RouteTable::Match::any, "other", {}, unknown } };
}

// The order of the checks decides which refusal a request gets: a GET from a web page hears 405,
// not 403, and an unknown name with a malformed body hears about the body. The try block covers
// only what is thrown before the endpoint returns; a callback that runs later is outside it.
void DesktopProtocol::answer (Endpoint endpoint, HttpServer::Request&& request, Reply reply)
{
    try
    {
        if (request.method != "POST")
            return reply ({ 405, "Please send requests as POST" });
        // The game client sends neither Origin nor Sec-Fetch-*: a browser does, for a page that posts here from
        // the player's own address, and that page must not act for the player.
        if (request.fromWebPage)
        {
            // The metrics are optional; the refusal is the same without them.
            if (metrics != nullptr)
                metrics->refused (Metrics::Refusal::webPage);
            return reply ({ 403, "Requests from web pages are not accepted" });
        }
        // The form lives only until this call returns, so an endpoint that answers later must not
        // keep pointers into it.
        const auto form = FormData::parse (request.body);
        if (! form)
            return reply (fail ("Malformed request"));
        if (endpoint == nullptr)
            return reply ({ 404, unknownRequest });
        // A copy: should the endpoint fail after taking it, the failure is still answered.
        (this->*endpoint) (*form, request.address, reply);
    }
    catch (const std::exception& e)
    {
        // record() supplies the status, and the client gets the fixed sentence instead of the
        // exception's own text.
        reply ({ failures.record (e), RequestFailures::sentence });
    }
}

//==============================================================================
void DesktopProtocol::versionCheck (const FormData&, const std::string&, Reply reply)
{
    // Comes from the settings alone. The parts carry no labels, so their order is what tells
    // version, message and download address apart.
    reply ({ 200, ok + "\n" + settings.version + "\n" + settings.versionMessage + "\n" + settings.downloadUrl });
}

// Unlike fail(), a refusal here brings its own status along with its text.
DesktopProtocol::Answer DesktopProtocol::admitted (const Accounts::Outcome& outcome)
{
    if (outcome.kind == Accounts::Outcome::Kind::admitted)
        return { 200, ok };
    return { outcome.status(), outcome.text() };
}

void DesktopProtocol::createUser (const FormData& form, const std::string& address, Reply reply)
{
    const auto* name = form.get ("username");
    const auto* password = form.get ("password");
    if (name == nullptr || password == nullptr)
        return reply (fail ("Please give a username and a password"));
    // The reply moves into the callback, which sends it once the outcome is there; this method
    // must not use it afterwards.
    game.accounts.createUser (*name, *password, address, {},
                              [reply = std::move (reply)] (Accounts::Outcome outcome) { reply (admitted (outcome)); });
}

void DesktopProtocol::logIn (const FormData& form, const std::string& address, Reply reply)
{
    const auto* name = form.get ("username");
    const auto* password = form.get ("password");
    const auto* device = form.get ("deviceid");
    if (name == nullptr || password == nullptr || device == nullptr)
        return reply (fail ("Please give a username, a password and a device id"));
    game.accounts.logIn (*name, *password, address, { *device, {} },
                         [reply = std::move (reply)] (Accounts::Outcome outcome) { reply (admitted (outcome)); });
}

void DesktopProtocol::logOut (const FormData& form, const std::string& address, Reply reply)
{
    const auto* name = form.get ("username");
    const auto* device = form.get ("deviceid");
    if (name == nullptr || device == nullptr)
        return reply (fail ("Please give a username and a device id"));
    // Each case replies and returns, so a new outcome needs a case of its own, or the request
    // would end here without an answer.
    switch (game.accounts.logOut (*name, *device, address))
    {
        case Accounts::LogOutOutcome::loggedOut:       return reply ({ 200, ok });
        case Accounts::LogOutOutcome::unknownName:     return reply (fail ("Unknown username"));
        case Accounts::LogOutOutcome::tooManyLookUps:  return reply (fail (NameLookUps::refusal()));
    }
}

// Both statistics endpoints come here. `ofCreations` matters only for the title and figures at the
// end, so the look-up and its refusals are the same for both.
DesktopProtocol::Answer DesktopProtocol::statistics (const FormData& form, const std::string& address, bool ofCreations)
{
    const auto* name = form.get ("username");
    if (name == nullptr)
        return fail ("Please give a username");
    const auto found = game.statistics.of (*name, address);
    // Only `found` leaves the switch; the other kinds return, so the figures below are read for a
    // known player alone.
    switch (found.kind)
    {
        case Statistics::Outcome::Kind::unknownName:     return fail ("Unknown username");
        case Statistics::Outcome::Kind::tooManyLookUps:  return fail (NameLookUps::refusal());
        case Statistics::Outcome::Kind::found:           break;
    }
    const auto& s = found.stats;
    // The title follows the success word directly: two creations, one of them solved in 30
    // seconds, give "succesTri", "Created: 2", "Solved: 1" and "Avg Time: 30", each on its own
    // line.
    if (ofCreations)
        return { 200, ok + "Tri\nCreated: " + std::to_string (s.triCreated) + "\nSolved: " + std::to_string (s.triSolved)
                          + "\nAvg Time: " + average (s.triSolveSeconds, s.triSolved) };
    // A player who has solved nothing gets "Solved: 0" and "Avg Time: n/a".
    return { 200, ok + "Guesses\nSolved: " + std::to_string (s.guessesSolved)
                      + "\nAvg Time: " + average (s.guessSolveSeconds, s.guessesSolved) };
}

void DesktopProtocol::triStats (const FormData& form, const std::string& address, Reply reply)
{
    reply (statistics (form, address, true));
}

void DesktopProtocol::guessStats (const FormData& form, const std::string& address, Reply reply)
{
    reply (statistics (form, address, false));
}

void DesktopProtocol::getSubject (const FormData&, const std::string&, Reply reply)
{
    const auto& subject = game.subjects.pickAtRandom();
    // Commas part the fields here, not line breaks: id 7 with the word "cat" gives "succes,7,cat".
    reply ({ 200, ok + "," + std::to_string (subject.id) + "," + subject.word });
}

void DesktopProtocol::uploadTri (const FormData& form, const std::string& address, Reply reply)
{
    const auto* name = form.get ("username");
    const auto* answer = form.get ("answer");
    const auto* data = form.get ("data");
    if (name == nullptr || answer == nullptr || data == nullptr)
        return reply (fail ("Please give a username, a subject and a creation"));
    const auto stored = game.uploads.upload (*name, address, *answer, *data);
    // The outcome explains itself through text(), so a new kind of refusal needs no change here.
    if (stored.kind != Uploads::Outcome::Kind::stored)
        return reply (fail (stored.text()));
    reply ({ 200, ok + "\n" + std::to_string (stored.id) });
}

void DesktopProtocol::somethingToGuess (const FormData&, const std::string& address, Reply reply)
{
    // The request names nobody: whoever is logged in from its address is spared their own Tris and those they
    // solved, while any other is left.
    const auto creation = game.guessing.pick ({ address, 0, Quotas::guestName, {} });
    if (! creation)
        return reply (fail ("Nothing to guess yet"));
    // The data comes last, so any line breaks in it cannot shift the id or the name.
    reply ({ 200, ok + "\n" + std::to_string (creation->id) + "\n" + creation->creatorName + "\n" + creation->data });
}

void DesktopProtocol::takeAGuess (const FormData& form, const std::string& address, Reply reply)
{
    const auto* name = form.get ("username");
    const auto* answer = form.get ("answer");
    long long tri = 0, timeSpent = 0, hints = 0, tries = 0;
    if (name == nullptr || answer == nullptr)
        return reply (fail ("Please give a username and a guess"));
    // The id must be 0 or more. The other three need only fit an int, so a negative figure passes
    // this check and goes on to guess(). The first bad field ends the check.
    if (! parseInteger (form.get ("tri"), 0, LLONG_MAX, tri)
        || ! parseInteger (form.get ("timespent"), INT_MIN, INT_MAX, timeSpent)
        || ! parseInteger (form.get ("hints"), INT_MIN, INT_MAX, hints)
        || ! parseInteger (form.get ("tries"), INT_MIN, INT_MAX, tries))
        return reply (fail ("Malformed guess"));
    using Kind = Guessing::Outcome::Kind;
    const auto judged = game.guessing.guess ({ *name, address, {} }, tri, *answer, timeSpent, hints, tries);
    // A wrong guess is still a request that succeeded: the success word comes first, and the digit
    // on the next line gives the verdict. Kinds without a case of their own are refusals, sent
    // with their own text.
    switch (judged.kind)
    {
        case Kind::right:         return reply ({ 200, ok + "\n1" });
        case Kind::wrong:         return reply ({ 200, ok + "\n0" });
        // The desktop is told whether it named the subject; nothing counts.
        case Kind::ownCreation:   return reply ({ 200, ok + (judged.named ? "\n1" : "\n0") });
        default:                  return reply (fail (judged.text()));
    }
}

} // namespace kalmora::server
