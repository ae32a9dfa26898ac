#include "server/pages/PlayPages.h"

#include "server/http/FormData.h"
#include "server/http/RouteTable.h"
#include "server/pages/HtmlPage.h"
#include "server/pages/PagePaths.h"
#include "server/pages/ReportLink.h"
#include "server/pages/ReportPages.h"
#include "server/pages/SessionToken.h"

#include <algorithm>

namespace kalmora::server
{

namespace
{
    const auto escape = HtmlPage::escape;

    std::string guessPath (std::int64_t id)
    {
        return std::string (PagePaths::guess) + std::to_string (id);
    }

    /** Where a log-in may lead back to: only these pages of this site. */
    std::string safeNext (std::string_view next)
    {
        const auto guess = PagePaths::guess;
        if (next == PagePaths::play || next == PagePaths::own
            || (next.substr (0, guess.size()) == guess && RouteTable::number (next.substr (guess.size()))))
            return std::string (next);
        return std::string (PagePaths::own);
    }
}

//==============================================================================
PlayPages::PlayPages (const Settings& s, Game& g, GameStore& st, GalleryStore& gs, Visits& v, Clock& c, const GuessStamp& gst)
    : settings (s), game (g), store (st), gallery (gs), visits (v), clock (c), stamps (gst)
{
}

PlayPages::Answer PlayPages::logInPage (const Visit& v, std::string_view query, bool signUp) const
{
    const auto next = safeNext (query.rfind ("next=", 0) == 0 ? query.substr (5) : std::string_view());
    return v.player ? Visits::redirect (next) : form (v, {}, {}, signUp, next);
}

void PlayPages::logIn (const Visit& v, const FormData& fields, const std::string& address, bool signUp, Reply reply)
{
    const auto* name = fields.get ("username");
    const auto* password = fields.get ("password");
    const auto* nextField = fields.get ("next");
    const auto next = safeNext (nextField != nullptr ? *nextField : std::string());
    if (name == nullptr || password == nullptr)
        return reply (form (v, "Please give a username and a password", {}, signUp, next));

    // A fresh token for the log-in, so a token known before it (a planted cookie) never becomes a log-in.
    const auto fresh = SessionToken::create();
    auto done = [this, v, typed = *name, signUp, next, fresh, reply = std::move (reply)] (Accounts::Outcome outcome) {
        if (outcome.kind == Accounts::Outcome::Kind::admitted)
        {
            // The log-in this one replaces in the browser ends: its cookie, kept elsewhere, logs nobody in.
            if (v.player)
                store.endWebSession (v.hash());
            auto moved = Visits::redirect (next);
            moved.headers.emplace_back ("Set-Cookie", visits.cookie (fresh));
            return reply (std::move (moved));
        }
        // The desktop's answer, word for word.
        auto again = form (v, outcome.text(), typed, signUp, next);
        again.status = outcome.status();
        reply (std::move (again));
    };
    const Accounts::Place place { {}, SessionToken::hash (fresh) };
    if (signUp)
        game.accounts.createUser (*name, *password, address, place, std::move (done));
    else
        game.accounts.logIn (*name, *password, address, place, std::move (done));
}

PlayPages::Answer PlayPages::logOut (const Visit& v)
{
    if (v.player)
        store.endWebSession (v.hash());
    // A new token, so nothing of the old log-in is left in the browser.
    auto a = Visits::redirect (std::string (PagePaths::logIn));
    a.headers.emplace_back ("Set-Cookie", visits.cookie (SessionToken::create()));
    return a;
}

PlayPages::Answer PlayPages::form (const Visit& v, const std::string& message, const std::string& name, bool signUp,
                                   const std::string& next) const
{
    // As on the desktop's start screen, the shared guest's name and password are filled in.
    const bool guest = name.empty() && ! signUp;
    const auto action = std::string (signUp ? PagePaths::signUp : PagePaths::logIn);
    std::string body = std::string ("<h1>") + (signUp ? "Create an account" : "Log In") + "</h1>";
    if (! message.empty())
        body += "<p class=\"message\" role=\"alert\">" + escape (message) + "</p>";
    body += "<form method=\"post\" action=\"" + action + "\">" + v.tokenField()
          + "<input type=\"hidden\" name=\"next\" value=\"" + escape (next.empty() ? "/me" : next) + "\">"
          + "<label for=\"username\">Name</label><input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" "
            "required value=\"" + escape (guest ? Quotas::guestName : name) + "\">"
          + "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\" required "
            "autocomplete=\"" + (signUp ? "new-password" : "current-password") + "\" value=\""
          + escape (guest ? settings.guestPassword : std::string()) + "\">"
          + "<button type=\"submit\">" + (signUp ? "Create Account" : "Log In") + "</button></form>";
    const auto onward = next.empty() || next == "/me" ? std::string() : "?next=" + escape (next);
    body += signUp ? "<p>Have an account? <a href=\"/login" + onward + "\">Log in</a></p>"
                   : "<p>Play as the guest \"Anonymous\" with the password filled in, or <a href=\"/signup" + onward
                         + "\">create an account</a>.</p>";
    return visits.page (200, signUp ? "Create an account" : "Log In", body, v);
}

PlayPages::Answer PlayPages::ownPage (const Visit& v)
{
    if (! v.player)
        return visits.page (200, "Your page", "<h1>Your page</h1><p>You are not logged in. <a href=\"/login\">Log in</a></p>", v);
    // Everyone may log in as the guest: its Tris and their words are nobody's to see.
    if (v.player->name == Quotas::guestName)
        return visits.page (200, v.player->name, "<h1>" + escape (v.player->name) + "</h1><p class=\"note\">You are logged in as "
                                                     "the shared guest, whom everyone may play as: it keeps no Tris of its own "
                                                     "here. <a href=\"/play\">Guess a Tri</a>, or <a href=\"/signup\">create an "
                                                     "account</a> to keep yours.</p>", v);
    std::string body = "<h1>" + escape (v.player->name) + "</h1><p class=\"note\">You are logged in. "
                       "<a href=\"/play\">Guess a Tri</a></p><h2>Your Tris</h2>";
    // The words are shown here only: this page is the player's alone.
    const auto own = store.ownCreations (v.player->name, 500);
    if (own.empty())
        body += "<p>You have not made a Tri yet: draw one in the Kalmora program.</p>";
    body += "<ul class=\"tris\">";
    for (const auto& c : own)
    {
        const auto path = guessPath (c.id);
        body += "<li><a href=\"" + path + "\">" + escape (c.subjectWord) + "</a>, solved by " + std::to_string (c.solveCount)
              + (c.underReview ? " (hidden while players' reports are reviewed)" : c.hidden ? " (hidden by a moderator)" : "")
              + "<br>Share: <code>" + escape (visits.link (path)) + "</code></li>";
    }
    body += "</ul>";
    return visits.page (200, v.player->name, body, v);
}

PlayPages::Answer PlayPages::play (const Visit& v)
{
    // As GetSomethingToGuess.php picks, by the player's log-in rather than an address: their own Tris never, the
    // ones they solved only when nothing else is left.
    if (const auto creation = game.guessing.pick ({ {}, v.player ? v.player->id : 0, Quotas::guestName, {} }))
        return visits.withCookie (Visits::redirect (guessPath (creation->id)), v);
    return visits.page (200, "Nothing to guess", "<h1>Nothing to guess yet</h1><p><a href=\"/\">See the gallery</a></p>", v);
}

PlayPages::Answer PlayPages::notFound (const Visit& v) const
{
    return visits.page (404, "Not here", "<h1>There is no Tri to guess here</h1><p><a href=\"/play\">Guess another Tri</a></p>", v);
}

PlayPages::Answer PlayPages::guessPage (const Visit& v, std::string_view number)
{
    const auto id = RouteTable::number (number);
    return id ? guessPage (v, *id) : notFound (v);
}

PlayPages::Answer PlayPages::guessPage (const Visit& v, std::int64_t id, const std::string& message, const std::string& typed,
                                        std::optional<GuessStamp::Served> served)
{
    const auto creation = gallery.guessableCreation (id);
    return creation ? guessPage (v, *creation, message, typed, served) : notFound (v);
}

PlayPages::Answer PlayPages::guessPage (const Visit& v, const StorageRecords::Creation& creation, const std::string& message,
                                        const std::string& typed, std::optional<GuessStamp::Served> served)
{
    const auto id = creation.id;
    const auto path = guessPath (id);
    const auto title = std::string ("Can you guess this Tri?");
    const auto description = "A Tri by " + creation.creatorName + " on Kalmora";
    // Nothing of the answer: the title, the tags and the pictures' names say only who drew it.
    std::string head;
    for (const auto& [property, value] : { std::pair<std::string, std::string> { "og:title", title },
                                           { "og:type", "website" },
                                           { "og:description", description },
                                           { "og:image", visits.link (path + ".png") },
                                           { "og:image:width", "640" },
                                           { "og:image:height", "480" },
                                           { "og:url", visits.link (path) } })
        head += "<meta property=\"" + property + "\" content=\"" + escape (value) + "\">";
    for (const auto& [name, value] : { std::pair<std::string, std::string> { "twitter:card", "summary_large_image" },
                                       { "twitter:title", title },
                                       { "twitter:description", description },
                                       { "twitter:image", visits.link (path + ".png") } })
        head += "<meta name=\"" + name + "\" content=\"" + escape (value) + "\">";

    // On a wide screen the form stands beside the picture, on a phone below it.
    std::string body = "<h1>" + title + "</h1><div class=\"play\"><figure class=\"large\"><img src=\"" + path
                     + ".svg\" width=\"640\" height=\"480\" alt=\"A Tri by " + escape (creation.creatorName)
                     + " to guess\"><figcaption>by " + escape (creation.creatorName) + "</figcaption></figure><div>";
    if (! message.empty())
        body += "<p class=\"message\" role=\"alert\">" + message + "</p>";
    if (! v.player)
    {
        body += "<p><a href=\"/login?next=" + path + "\">Log in to guess</a> (as the guest or with your account)</p>";
    }
    else if (creation.creatorId == v.player->id && v.player->name == Quotas::guestName)
    {
        // Whoever logs in as the guest is not who drew it: the word stays unsaid.
        body += "<p class=\"note\">This Tri was drawn as the shared guest, so the guest cannot guess it. <a href=\"/signup?next="
              + path + "\">Create an account</a> to guess it, or <a href=\"/play\">guess another Tri</a>.</p>";
    }
    else if (creation.creatorId == v.player->id)
    {
        const auto target = game.guessing.target (id);
        body += "<p class=\"note\">This is your own Tri of <strong>" + escape (target ? target->subjectWord : std::string())
              + "</strong>. Share it: <code>" + escape (visits.link (path)) + "</code></p>";
    }
    else
    {
        // The time of a guess runs from when this page was served, signed into its form: a view writes nothing.
        const auto stamp = stamps.make (v.hash(), id, served ? *served : GuessStamp::Served { clock.unixSeconds(), 0 });
        body += "<form method=\"post\" action=\"" + path + "\">" + v.tokenField()
              + "<input type=\"hidden\" name=\"" + GuessStamp::field + "\" value=\"" + stamp + "\">"
              + "<label for=\"answer\">Your guess</label><input type=\"text\" id=\"answer\" name=\"answer\" "
                "autocomplete=\"off\" autocapitalize=\"none\" maxlength=\"1000\" value=\"" + escape (typed) + "\">"
              + "<button type=\"submit\" name=\"action\" value=\"guess\">Guess</button>"
                "<button type=\"submit\" name=\"action\" value=\"giveup\" class=\"quiet\">Give up</button></form>";
    }
    // Anyone may report it, logged in or not.
    body += "<details class=\"report\"><summary>Report this Tri</summary>" + ReportPages::creationForm (id, v.tokenField());
    if (creation.creatorName != StorageRecords::nameUnderReview && creation.creatorName != Quotas::guestName)
        body += "<p class=\"report\"><a href=\"" + escape (ReportLink::toPlayer (creation.creatorName)) + "\">Report the name "
              + escape (creation.creatorName) + "</a></p>";
    body += "</details></div></div>";
    return visits.page (200, title, body, v, head);
}

PlayPages::Answer PlayPages::guessed (const Visit& v, std::string_view number, const FormData& fields, const std::string& address)
{
    const auto id = RouteTable::number (number);
    if (! id)
        return notFound (v);
    if (! v.player)
        return Visits::redirect ("/login?next=" + guessPath (*id));
    const auto creation = gallery.guessableCreation (*id);
    if (! creation)
        return notFound (v);
    const auto* action = fields.get ("action");
    const auto* answer = fields.get ("answer");
    const auto next = "<p><a href=\"/play\">Next Tri</a></p>";
    if (action != nullptr && *action == "giveup")
        return visits.page (200, "Gave up", "<h1>You gave up on this Tri</h1><p>Its word stays a secret, for you to try again "
                                            "another time.</p>" + std::string (next), v);
    using Kind = Guessing::Outcome::Kind;
    // The creator's page of it has no form: the page was never served to be guessed.
    if (creation->creatorId == v.player->id)
        return guessPage (v, *creation, Guessing::Outcome { Kind::ownCreation }.text());
    const auto hash = v.hash();
    // A form this server did not serve to this log-in for this Tri is answered with one that it did.
    const auto* stamp = fields.get (GuessStamp::field);
    const auto served = stamp != nullptr ? stamps.read (*stamp, hash, *id) : std::nullopt;
    if (! served)
        return guessPage (v, *creation, {}, answer != nullptr ? *answer : std::string());
    if (answer == nullptr || answer->empty())
        return guessPage (v, *creation, "Please type a guess", {}, *served);

    const auto seconds = std::max ((std::int64_t) 0, clock.unixSeconds() - served->at);
    const auto tries = served->wrong + 1;
    const auto judged = game.guessing.guess ({ v.player->name, address, hash }, *id, *answer, seconds, 0, tries, served->at);
    // A slip of the word is told apart, and the guess stays in the field to be mended; it counted as wrong.
    // The page again shows the creation as looked up above, unless the guess found it gone meanwhile.
    if (judged.kind == Kind::unknownCreation)
        return notFound (v);
    if (judged.kind == Kind::wrong)
        return guessPage (v, *creation, judged.close ? escape ("Close — check the spelling") : escape (*answer) + " is incorrect",
                          *answer, GuessStamp::Served { served->at, tries });
    if (judged.kind != Kind::right)
        return guessPage (v, *creation, escape (judged.text()), *answer, *served);
    const auto target = game.guessing.target (*id);
    const auto path = guessPath (*id);
    std::string body = "<h1>Right!</h1><p class=\"note\" role=\"status\">It was <strong>"
                     + escape (target ? target->subjectWord : *answer) + "</strong>, guessed in " + std::to_string (seconds)
                     + " s, in " + std::to_string (tries) + (tries == 1 ? " try" : " tries") + ".</p>"
                     + "<figure class=\"large\"><img src=\"" + path + ".svg\" width=\"640\" height=\"480\" alt=\"The Tri by "
                     + escape (creation->creatorName) + "\"></figure>" + next
                     + "<p>Share this Tri: <a href=\"" + escape (path) + "\">" + escape (visits.link (path)) + "</a></p>";
    return visits.page (200, "Right!", body, v);
}

} // namespace kalmora::server
