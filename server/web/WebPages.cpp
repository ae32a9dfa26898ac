/*
 * Answers the browser pages in two stages: handle() queues a request, then answer() finds out who
 * is asking, checks a POST's origin and form token, and passes the request to the page for its
 * route. One session token ties the steps together: visit() reads or makes it, tokenField()
 * derives the forms' token from it, withCookie() sends it back, and its hash is the key for
 * log-ins and served guess pages. A guess is judged only after guessPage() has been served to the
 * same log-in, because guessed() measures time and tries from that record.
 */
#include "server/web/WebPages.h"

#include "server/gallery/HtmlPage.h"
#include "server/gallery/ReportLink.h"
#include "server/http/FormData.h"
#include "server/web/SessionToken.h"


namespace kalmora::server
{

namespace
{
    const auto escape = HtmlPage::escape;

    // substr stops at the end of a text shorter than `start`, so such a text compares unequal
    // instead of failing.
    bool startsWith (std::string_view text, std::string_view start) { return text.substr (0, start.size()) == start; }

    std::string lowerCase (std::string text)
    {
        // Changes ASCII letters only and does not depend on the locale, which is enough for
        // comparing schemes and host names.
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z')
                c = (char) (c - 'A' + 'a');
        return text;
    }

    /** A creation's number from a path of its route ("/guess/N"). */
    std::optional<std::int64_t> creationIn (const Routes::Route& route, std::string_view path)
    {
        // With a route path of "/guess/", "/guess/12" leaves "12" to be read as a number. The path
        // must be at least as long as the route's, or substr throws std::out_of_range.
        return Routes::number (path.substr (route.path.size()));
    }

    /** Where a log-in may lead back to: only these pages of this site. */
    std::string safeNext (std::string_view next)
    {
        const auto& route = Routes::find (next);
        // `next` comes from the address or a form field, so anyone can choose it. A guess page
        // must also carry a readable number; whatever matches none of these cases becomes "/me",
        // which keeps a log-in from redirecting to another site.
        if (route.id == Routes::Id::play || route.id == Routes::Id::ownPage
            || (route.id == Routes::Id::guessPage && creationIn (route, next)))
            return std::string (next);
        return "/me";
    }

    /** "scheme://host[:port]" of an absolute address, lower-cased; "" if it has none. */
    std::string originOf (std::string_view url)
    {
        const auto scheme = url.find ("://");
        if (scheme == std::string_view::npos)
            return {};
        const auto end = url.find_first_of ("/?#", scheme + 3);
        return lowerCase (std::string (url.substr (0, end)));
    }
}

//==============================================================================
WebPages::WebPages (const Settings& s, Storage& st, GameService& g, Clock& c, WorkQueue& q, RequestFailures& f,
                    Metrics* metrics)
    : settings (s), storage (st), game (g), clock (c), queue (q), failures (f), reports (s, st, metrics)
{
}

// The request is moved into the queued job, but the route is captured by reference, so it must
// outlive the job. A job that is called with any turn but `run` does no work and answers 503.
void WebPages::handle (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply)
{
    queue.post ([this, &route, request = std::move (request)] (WorkQueue::Turn turn, HttpServer::Reply answered) mutable {
        if (turn != WorkQueue::Turn::run)
            return answered (HtmlPage::answer (503, "Please try again - Kalmora",
                                               "<h1>The server is busy, please try again in a moment</h1>"));
        try
        {
            // `answered` is passed as a copy, not moved, because the handler below still needs it
            // when answer() throws before replying.
            answer (route, std::move (request), answered);
        }
        catch (const std::exception& e)
        {
            // record() takes the exception and supplies the status; the browser is shown a general
            // text, not the exception's own message.
            answered (HtmlPage::answer (failures.record (e), "Please try again - Kalmora",
                                        "<h1>Something went wrong on the server, please try again</h1>"));
        }
    }, std::move (reply));
}

// Replies at once on all paths but log-in and sign-up, where the reply is handed to the game's
// callback. For a POST the order matters: origin and form token are checked before anything is
// read from or written to storage.
void WebPages::answer (const Routes::Route& route, HttpServer::Request&& request, HttpServer::Reply reply)
{
    using Id = Routes::Id;
    const auto [path, query] = Routes::split (request.target);
    if (request.method == "GET")
    {
        auto v = visit (request);
        // The parameter counts only at the very start of the query: "next=/guess/5" gives
        // "/guess/5" after its first 5 characters are cut off. Any other query is passed on as an
        // empty text.
        const auto next = safeNext (query.rfind ("next=", 0) == 0 ? query.substr (5) : std::string_view());
        switch (route.id)
        {
            case Id::logInPage:
            case Id::signUpPage:
                // Someone already logged in has no use for the form and goes straight on to
                // `next`.
                return reply (v.player ? redirect (next) : logInPage (v, {}, {}, route.id == Id::signUpPage, next));
            case Id::ownPage:
                return reply (ownPage (v));
            case Id::play:
                return reply (play (v));
            case Id::guessPage:
            {
                // A path without a readable number gets the same 404 page as a creation that
                // cannot be guessed.
                const auto id = creationIn (route, path);
                return reply (id ? guessPage (v, *id) : notFound (v));
            }
            case Id::reportPage:
                return reply (reportPage (reports.show (path, request.address, tokenField (v)), v));
            default:
                return reply ({ 405, "Please use POST", "text/plain; charset=utf-8", { { "Allow", "POST" } } });
        }
    }
    if (request.method != "POST")
        return reply ({ 405, "Please use GET or POST" });

    // A form from another site, or one that does not carry this browser's form token, changes nothing.
    if (! fromThisSite (request))
        return reply (refused ("Forms from other sites are not accepted"));
    const auto token = SessionToken::fromCookieHeader (request.cookie, cookieName());
    const auto form = FormData::parse (request.body);
    // A body that does not parse and a form without the field both give null here, and the check
    // below refuses both. After it, `form` and `formToken` may be dereferenced.
    const auto* formToken = form ? form->get ("token") : nullptr;
    if (! SessionToken::isWellFormed (token) || formToken == nullptr || ! SessionToken::isFormTokenOf (*formToken, token))
        return reply (refused ("This form has expired: please go back, reload the page and try again"));

    // The cookie has just been found well formed, so visit() looks its token up and does not make
    // a new one. The form token proves the form belongs to this cookie, not that anyone is logged
    // in: v.player may still be empty.
    auto v = visit (request);
    if (route.id == Id::logOutPage)
    {
        if (v.player)
            storage.endWebSession (SessionToken::hash (v.token));
        // A new token, so nothing of the old log-in is left in the browser.
        auto a = redirect ("/login");
        // redirect() sets no cookie itself, so the new token is added here. The old one is already
        // ended in storage, where it had a log-in.
        a.headers.emplace_back ("Set-Cookie", cookie (SessionToken::create()));
        return reply (std::move (a));
    }
    if (route.id == Id::guessPage)
    {
        const auto id = creationIn (route, path);
        return reply (id ? guessed (v, *id, *form, request.address) : notFound (v));
    }
    // A visitor without a log-in may report too: the form token binds the report to the browser's own cookie.
    if (route.id == Id::reportPage)
        return reply (reportPage (reports.report (path, *form, v.player, request.address, tokenField (v)), v));
    if (route.id != Id::logInPage && route.id != Id::signUpPage)
        return reply ({ 405, "Please use GET" });

    const auto* name = form->get ("username");
    const auto* password = form->get ("password");
    const bool signUp = route.id == Id::signUpPage;
    const auto* nextField = form->get ("next");
    // The hidden field passes through the browser, so it is checked again although logInPage() was
    // given a checked value.
    const auto next = safeNext (nextField != nullptr ? *nextField : std::string());
    if (name == nullptr || password == nullptr)
        return reply (logInPage (v, "Please give a username and a password", {}, signUp, next));

    // A fresh token for the log-in, so a token known before it (a planted cookie) never becomes a log-in.
    auto admit = [this] (const Storage::User& user) {
        // The browser gets the token itself and storage gets its hash. The session is stored
        // before the answer with the cookie is returned, so the cookie never arrives ahead of its
        // log-in.
        const auto fresh = SessionToken::create();
        storage.startWebSession (SessionToken::hash (fresh), user.id);
        return Answer { 200, "succes", "text/plain; charset=utf-8", { { "Set-Cookie", cookie (fresh) } } };
    };
    // Captures values, not references: `name` points into the local `form`, and the callback must
    // not depend on when the game calls it. `reply` is moved in, so nothing after this line may
    // use it.
    auto answerPage = [this, v, typed = *name, signUp, next, reply = std::move (reply)] (Answer a) {
        if (a.text == "succes")
        {
            // The text "succes" marks a log-in. The 303 replaces admit's 200 answer, so that
            // answer's headers must be carried over, or the browser would never receive the
            // session cookie.
            auto moved = redirect (next);
            moved.headers.insert (moved.headers.end(), a.headers.begin(), a.headers.end());
            return reply (std::move (moved));
        }
        // The desktop's answer, word for word.
        auto again = logInPage (v, a.text, typed, signUp, next);
        // logInPage() builds its page with status 200; the game's status replaces it so that a
        // failed log-in is not reported as a success.
        again.status = a.status;
        reply (std::move (again));
    };
    if (signUp)
        game.createUser (*name, *password, request.address, std::move (admit), std::move (answerPage));
    else
        game.logIn (*name, *password, request.address, std::move (admit), std::move (answerPage));
}

//==============================================================================
WebPages::Visit WebPages::visit (const HttpServer::Request& request)
{
    Visit v;
    v.token = SessionToken::fromCookieHeader (request.cookie, cookieName());
    // Returns without asking storage, as a token made just now cannot have a log-in. The flag
    // tells withCookie() to send it; without that, the form token derived from it would match no
    // cookie on the next POST.
    if (! SessionToken::isWellFormed (v.token))
    {
        // Before any log-in a browser still needs a token, for the log-in form's own.
        v.token = SessionToken::create();
        v.newToken = true;
        return v;
    }
    // A well-formed token that storage does not know is kept, with no player and newToken false:
    // the visitor counts as logged out and can still use forms.
    v.player = storage.webSession (SessionToken::hash (v.token));
    return v;
}

bool WebPages::fromThisSite (const HttpServer::Request& request) const
{
    // The Referer is looked at only when Origin is empty. An Origin of "null", which browsers send
    // for opaque origins, is compared like any other text and matches no site.
    const auto from = ! request.origin.empty() ? lowerCase (request.origin) : originOf (request.referer);
    // With neither header the POST passes here and depends on the form token alone. A Referer that
    // holds no origin is refused.
    if (from.empty())
        return request.origin.empty() && request.referer.empty();
    if (! settings.publicUrl.empty())
        return from == originOf (settings.publicUrl);
    // Without a public address the page must have come from the host the browser asked.
    const auto host = lowerCase (request.host);
    // The Host header names no scheme, so both are accepted. A request without a host is refused,
    // since there is nothing to compare with.
    return ! host.empty() && (from == "http://" + host || from == "https://" + host);
}

// Reading and writing the cookie both use this name. If publicUrl changes between http and https,
// cookies under the other name are no longer found and their users must log in again.
std::string WebPages::cookieName() const
{
    // The prefix makes browsers refuse the cookie unless it is Secure, for the whole site, from this very host.
    return startsWith (settings.publicUrl, "https://") ? "__Host-kalmora" : "kalmora";
}

std::string WebPages::cookie (const std::string& token) const
{
    // Max-Age is in seconds: 30 days give 2592000, and LL makes the product 64 bits wide. Browsers
    // accept the "__Host-" prefix only with Secure, Path=/ and no Domain, so these attributes must
    // stay in step with cookieName().
    return cookieName() + "=" + token + "; Path=/; Max-Age=" + std::to_string (86400LL * settings.logInExpiryDays)
         + "; HttpOnly; SameSite=Lax" + (startsWith (settings.publicUrl, "https://") ? "; Secure" : "");
}

// A logged-out visitor who brought a well-formed token gets no Set-Cookie, so the lifetime of that
// cookie is not extended.
WebPages::Answer WebPages::withCookie (Answer a, const Visit& v) const
{
    // A log-in in use keeps its cookie as long as the server keeps the log-in.
    if (v.newToken || v.player)
        a.headers.emplace_back ("Set-Cookie", cookie (v.token));
    return a;
}

WebPages::Answer WebPages::redirect (const std::string& to)
{
    // 303 makes the browser follow with a GET, so a reload after a form does not send the form
    // again. `to` goes into the header unescaped; callers pass fixed paths, paths built from a
    // number, or the result of safeNext().
    return { 303, "See " + to, "text/plain; charset=utf-8", { { "Location", to }, { "Cache-Control", "no-store" } } };
}

WebPages::Answer WebPages::refused (const std::string& why) const
{
    return HtmlPage::answer (403, "Refused - Kalmora",
                             "<h1>" + escape (why) + "</h1><p><a href=\"/login\">Log in</a> &middot; <a href=\"/\">Gallery</a></p>");
}

std::string WebPages::tokenField (const Visit& v)
{
    // For a new visit this works only if the same answer also sends v.token as the cookie, which
    // page() does through withCookie().
    return "<input type=\"hidden\" name=\"token\" value=\"" + SessionToken::formToken (v.token) + "\">";
}

WebPages::Answer WebPages::page (int status, const std::string& title, const std::string& body, const Visit& v,
                                 const std::string& head) const
{
    // Logging out is a form with a token rather than a link, so another site cannot log a player
    // out by having the browser load an address.
    const auto navigation = v.player ? "<a href=\"/me\">" + escape (v.player->name) + "</a><form method=\"post\" action=\"/logout\">"
                                           + tokenField (v) + "<button type=\"submit\">Log out</button></form>"
                                     : std::string ("<a href=\"/login\">Log in</a>");
    auto a = HtmlPage::answer (status, title + " - Kalmora", body, head, navigation, true);
    // Pages with a player's name or a form token are for this browser only.
    for (auto& [header, value] : a.headers)
        if (header == "Cache-Control")
            value = "private, no-store";
    return withCookie (std::move (a), v);
}

WebPages::Answer WebPages::logInPage (const Visit& v, const std::string& message, const std::string& name, bool signUp,
                                      const std::string& next) const
{
    // As on the desktop's start screen, the shared guest's name and password are filled in.
    const bool guest = name.empty() && ! signUp;
    const auto action = signUp ? std::string ("/signup") : std::string ("/login");
    std::string body = std::string ("<h1>") + (signUp ? "Create an account" : "Log In") + "</h1>";
    if (! message.empty())
        body += "<p class=\"message\" role=\"alert\">" + escape (message) + "</p>";
    // The password field is filled for the guest only; a password someone typed is never sent back
    // in a page.
    body += "<form method=\"post\" action=\"" + action + "\">" + tokenField (v)
          + "<input type=\"hidden\" name=\"next\" value=\"" + escape (next.empty() ? "/me" : next) + "\">"
          + "<label for=\"username\">Name</label><input type=\"text\" id=\"username\" name=\"username\" autocomplete=\"username\" "
            "required value=\"" + escape (guest ? GameService::guestName : name) + "\">"
          + "<label for=\"password\">Password</label><input type=\"password\" id=\"password\" name=\"password\" required "
            "autocomplete=\"" + (signUp ? "new-password" : "current-password") + "\" value=\""
          + escape (guest ? settings.guestPassword : std::string()) + "\">"
          + "<button type=\"submit\">" + (signUp ? "Create Account" : "Log In") + "</button></form>";
    // Takes the destination along when the visitor switches between log-in and sign-up. "/me" is
    // left out because it is what the form falls back to anyway.
    const auto onward = next.empty() || next == "/me" ? std::string() : "?next=" + escape (next);
    body += signUp ? "<p>Have an account? <a href=\"/login" + onward + "\">Log in</a></p>"
                   : "<p>Play as the guest \"Anonymous\" with the password filled in, or <a href=\"/signup" + onward
                         + "\">create an account</a>.</p>";
    return page (200, signUp ? "Create an account" : "Log In", body, v);
}

WebPages::Answer WebPages::ownPage (const Visit& v)
{
    if (! v.player)
        return page (200, "Your page", "<h1>Your page</h1><p>You are not logged in. <a href=\"/login\">Log in</a></p>", v);
    std::string body = "<h1>" + escape (v.player->name) + "</h1><p class=\"note\">You are logged in. "
                       "<a href=\"/play\">Guess a Tri</a></p><h2>Your Tris</h2>";
    // The words are shown here only: this page is the player's alone.
    const auto own = storage.creations (v.player->name, 500);
    if (own.empty())
        body += "<p>You have not made a Tri yet: draw one in the Kalmora program.</p>";
    body += "<ul class=\"tris\">";
    for (const auto& c : own)
    {
        // A creation under review shows that note even if it is hidden as well, because
        // underReview is tested first.
        const auto path = "/guess/" + std::to_string (c.id);
        body += "<li><a href=\"" + path + "\">" + escape (c.subjectWord) + "</a>, solved by " + std::to_string (c.solveCount)
              + (c.underReview ? " (hidden while players' reports are reviewed)" : c.hidden ? " (hidden by a moderator)" : "")
              + "<br>Share: <code>" + escape (link (path)) + "</code></li>";
    }
    body += "</ul>";
    return page (200, v.player->name, body, v);
}

WebPages::Answer WebPages::play (const Visit& v)
{
    // As GetSomethingToGuess.php picks, by the player's log-in rather than an address: their own Tris never, the
    // ones they solved only when nothing else is left.
    const StorageRecords::PassOver passOver { {}, v.player ? v.player->id : 0, GameService::guestName };
    // A pick is checked against the player again before it is used, and one of their own is drawn
    // anew. The limit of 8 picks keeps the loop finite; after it, or when storage has nothing to
    // offer, the page below is shown.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        const auto creation = storage.randomCreation (passOver);
        if (! creation)
            break;
        // A redirect does not pass through page(), so the cookie has to be added explicitly.
        if (! v.player || creation->creatorId != v.player->id)
            return withCookie (redirect ("/guess/" + std::to_string (creation->id)), v);
    }
    return page (200, "Nothing to guess", "<h1>Nothing to guess yet</h1><p><a href=\"/\">See the gallery</a></p>", v);
}

WebPages::Answer WebPages::reportPage (const ReportPages::Page& shown, const Visit& v) const
{
    // Title and body are passed on as they are, so any escaping has to be done by ReportPages.
    return page (shown.status, shown.title, shown.body, v);
}

WebPages::Answer WebPages::notFound (const Visit& v) const
{
    return page (404, "Not here", "<h1>There is no Tri to guess here</h1><p><a href=\"/play\">Guess another Tri</a></p>", v);
}

std::string WebPages::link (const std::string& path) const
{
    // A plain joining of texts: without a publicUrl the result is the path alone, such as
    // "/guess/7".
    return settings.publicUrl + path;
}

// Serves the first visit and also the return after a guess that was wrong, empty or not accepted.
// `message` is inserted as HTML, so callers must escape player text in it; `typed` is plain text
// and is escaped here.
WebPages::Answer WebPages::guessPage (const Visit& v, std::int64_t id, const std::string& message, const std::string& typed)
{
    const auto creation = storage.guessableCreation (id);
    if (! creation)
        return notFound (v);
    const auto number = std::to_string (id);
    const auto path = "/guess/" + number;
    const auto title = std::string ("Can you guess this Tri?");
    const auto description = "A Tri by " + creation->creatorName + " on Kalmora";
    // Nothing of the answer: the title, the tags and the pictures' names say only who drew it.
    std::string head;
    // The first element names the pair type, from which the list's type is deduced; the others can
    // then be plain braces. Values are escaped once, where the tag is written, so description
    // holds the creator's name unescaped.
    for (const auto& [property, value] : { std::pair<std::string, std::string> { "og:title", title },
                                           { "og:type", "website" },
                                           { "og:description", description },
                                           { "og:image", link (path + ".png") },
                                           { "og:image:width", "640" },
                                           { "og:image:height", "480" },
                                           { "og:url", link (path) } })
        head += "<meta property=\"" + property + "\" content=\"" + escape (value) + "\">";
    for (const auto& [name, value] : { std::pair<std::string, std::string> { "twitter:card", "summary_large_image" },
                                       { "twitter:title", title },
                                       { "twitter:description", description },
                                       { "twitter:image", link (path + ".png") } })
        head += "<meta name=\"" + name + "\" content=\"" + escape (value) + "\">";

    // On a wide screen the form stands beside the picture, on a phone below it.
    std::string body = "<h1>" + title + "</h1><div class=\"play\"><figure class=\"large\"><img src=\"" + path
                     + ".svg\" width=\"640\" height=\"480\" alt=\"A Tri by " + escape (creation->creatorName)
                     + " to guess\"><figcaption>by " + escape (creation->creatorName) + "</figcaption></figure><div>";
    if (! message.empty())
        body += "<p class=\"message\" role=\"alert\">" + message + "</p>";
    if (! v.player)
    {
        body += "<p><a href=\"/login?next=" + path + "\">Log in to guess</a> (as the guest or with your account)</p>";
    }
    else if (creation->creatorId == v.player->id)
    {
        // The word is fetched only in the owner's branch, so it cannot slip into the page others
        // see. If the creation has gone in the meantime, the word is left empty.
        const auto target = storage.findGuessTarget (id);
        body += "<p class=\"note\">This is your own Tri of <strong>" + escape (target ? target->subjectWord : std::string())
              + "</strong>. Share it: <code>" + escape (link (path)) + "</code></p>";
    }
    else
    {
        // The time of a guess runs from the first time this page was served to this log-in.
        storage.servedGuessPage (SessionToken::hash (v.token), id);
        // Both buttons share the name "action", and the one pressed tells guessed() what to do.
        // "Guess" stands first because browsers use a form's first submit button for the Enter
        // key; in the other order, Enter would give up.
        body += "<form method=\"post\" action=\"" + path + "\">" + tokenField (v)
              + "<label for=\"answer\">Your guess</label><input type=\"text\" id=\"answer\" name=\"answer\" "
                "autocomplete=\"off\" autocapitalize=\"none\" maxlength=\"1000\" value=\"" + escape (typed) + "\">"
              + "<button type=\"submit\" name=\"action\" value=\"guess\">Guess</button>"
                "<button type=\"submit\" name=\"action\" value=\"giveup\" class=\"quiet\">Give up</button></form>";
    }
    // Anyone may report it, logged in or not.
    body += "<details class=\"report\"><summary>Report this Tri</summary>" + ReportPages::creationForm (id, tokenField (v));
    // The link is built from the name shown, so it is left out where that is the under-review text
    // or the shared guest's name.
    if (creation->creatorName != StorageRecords::nameUnderReview && creation->creatorName != GameService::guestName)
        body += "<p class=\"report\"><a href=\"" + escape (ReportLink::toPlayer (creation->creatorName)) + "\">Report the name "
              + escape (creation->creatorName) + "</a></p>";
    // Closes the report section, the column beside the picture and the "play" block, in that
    // order.
    body += "</details></div></div>";
    return page (200, title, body, v, head);
}

WebPages::Answer WebPages::guessed (const Visit& v, std::int64_t id, const FormData& form, const std::string& address)
{
    if (! v.player)
        return redirect ("/login?next=/guess/" + std::to_string (id));
    // Looked up again because the creation may have stopped being guessable since its page was
    // served.
    const auto creation = storage.guessableCreation (id);
    if (! creation)
        return notFound (v);
    const auto* action = form.get ("action");
    const auto* answer = form.get ("answer");
    // This is a plain character pointer, hence the std::string around it where it follows another
    // literal: two pointers cannot be added.
    const auto next = "<p><a href=\"/play\">Next Tri</a></p>";
    // Giving up needs no answer and does not reach game.guess(), so it is tested before the checks
    // on the answer.
    if (action != nullptr && *action == "giveup")
        return page (200, "Gave up", "<h1>You gave up on this Tri</h1><p>Its word stays a secret, for you to try again "
                                     "another time.</p>" + std::string (next), v);
    if (creation->creatorId == v.player->id)
        return guessPage (v, id, "You cannot guess your own Tri");
    if (answer == nullptr || answer->empty())
        return guessPage (v, id, "Please type a guess");

    const auto hash = SessionToken::hash (v.token);
    const auto served = storage.guessPage (hash, id);
    // No page is on record for this log-in, for example because the player logged in again and got
    // a new token. The guess is not judged: guessPage() records the serving now and keeps the
    // typed text, so it can be sent again.
    if (! served)
        return guessPage (v, id, {}, *answer);
    // Served at 1000 and answered at 1042 gives 42 seconds. With 2 tries on record, this one is
    // number 3.
    const auto seconds = clock.unixSeconds() - served->first;
    const auto tries = served->second + 1;
    const auto judged = game.guess ({ v.player->name, address, hash }, id, *answer, seconds, 0, tries);
    // The game's text decides: "succes" with 0 is a wrong guess, with 1 a right one, and any other
    // text is shown as a message with the game's own status.
    if (judged.text == "succes\n0")
        return guessPage (v, id, escape (*answer) + " is incorrect", *answer);
    if (judged.text != "succes\n1")
    {
        auto again = guessPage (v, id, escape (judged.text), *answer);
        again.status = judged.status;
        return again;
    }
    const auto target = storage.findGuessTarget (id);
    const auto path = "/guess/" + std::to_string (id);
    // If the creation has vanished since it was judged, the player's own answer stands in for the
    // word.
    std::string body = "<h1>Right!</h1><p class=\"note\" role=\"status\">It was <strong>"
                     + escape (target ? target->subjectWord : *answer) + "</strong>, guessed in " + std::to_string (seconds)
                     + " s, in " + std::to_string (tries) + (tries == 1 ? " try" : " tries") + ".</p>"
                     + "<figure class=\"large\"><img src=\"" + path + ".svg\" width=\"640\" height=\"480\" alt=\"The Tri by "
                     + escape (creation->creatorName) + "\"></figure>" + next
                     + "<p>Share this Tri: <a href=\"" + escape (path) + "\">" + escape (link (path)) + "</a></p>";
    return page (200, "Right!", body, v);
}

} // namespace kalmora::server
