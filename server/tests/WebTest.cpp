/*
 * Drives the server's web pages through simulated browsers and checks the answers, their headers
 * and the database rows behind them. A test typically starts a TestServer, lets a WebBrowser fetch
 * a page for its form token and signed field, and then posts the form. Desktop clients on the same
 * server show that both sides share accounts, Tris and guess counts. Tests move the server's clock
 * forward themselves, so expiry and guess times are checked without waiting. Form tokens belong to
 * a browser's session, so once a log-in or log-out has changed the cookie, a page must be fetched
 * again before the next form is accepted.
 */
#include "SubjectsFile.h"
#include "TestServer.h"
#include "WebBrowser.h"

#include <gtest/gtest.h>

#include <regex>

namespace kalmora::server
{

namespace
{
    bool holds (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

    using Browser = WebBrowser;

    // Takes the settings to build on, so a test can combine this with those of a SubjectsFile.
    Settings webSettings (Settings s = TestServer::defaults())
    {
        s.maxAccountsPerAddressPerHour = 0;
        return s;
    }

    /** Logs the browser in with the log-in form; true if the server let it in. */
    bool logIn (Browser& b, const std::string& name, const std::string& password)
    {
        // The page has to come first: post() adds the token found in it, and a form without one is
        // answered 403.
        b.get ("/login");
        const auto a = b.post ("/login", { { "username", name }, { "password", password } });
        // A refused log-in shows the form again with status 200, so the redirect is what tells
        // success. It goes to /me because no "next" field is sent.
        return a.status == 303 && header (a, "location") == "/me";
    }
}

//==============================================================================
TEST (Web, TheGuestLogsInWithTheFilledInFormAndGetsAStrictCookieStoredOnlyAsAHash)
{
    TestServer server;
    Browser b (server);
    const auto form = b.get ("/login");
    ASSERT_EQ (form.status, 200);
    EXPECT_TRUE (holds (form.body, "value=\"Anonymous\"")) << form.body;
    EXPECT_TRUE (holds (form.body, "value=\"" + server.settings.guestPassword + "\""));
    EXPECT_TRUE (holds (form.body, "<label for=\"username\">"));
    EXPECT_TRUE (holds (header (form, "content-security-policy"), "form-action 'self'"));
    // The form's answer has already set a cookie, before any log-in; it is kept to compare with
    // the one the log-in gives.
    const auto preSession = b.cookie;
    EXPECT_TRUE (std::regex_match (header (form, "set-cookie"),
                                   std::regex ("kalmora=[0-9a-f]{64}; Path=/; Max-Age=2592000; HttpOnly; SameSite=Lax")))
        << header (form, "set-cookie");

    const auto in = b.post ("/login", { { "username", "Anonymous" }, { "password", server.settings.guestPassword } });
    EXPECT_EQ (in.status, 303) << in.body;
    EXPECT_EQ (header (in, "location"), "/me");
    // The log-in gets a token of its own: one known before it never becomes a log-in.
    EXPECT_NE (b.cookie, preSession);
    EXPECT_TRUE (holds (b.get ("/me").body, "You are logged in"));
    // Two cookies have been handed out by now but there is one row, so the cookie from the log-in
    // form has left none of its own.
    EXPECT_EQ (server.count ("web_sessions"), 1);
    // Cuts off the "kalmora=" in front, so that the search is for the bare token, which would be
    // found in the database's bytes if it were stored as it is.
    const auto token = b.cookie.substr (b.cookie.find ('=') + 1);
    EXPECT_FALSE (holds (server.databaseBytes(), token));
    // Independent of the desktop's log-ins: none was made.
    EXPECT_EQ (server.count ("sessions"), 0);
}

TEST (Web, OverHttpsTheCookieIsSecureAndHostOnly)
{
    auto settings = TestServer::defaults();
    settings.publicUrl = "https://kalmora.example";
    TestServer server (settings);
    Browser b (server);
    const auto a = b.get ("/login");
    // regex_match has to cover the whole header, so an added Domain attribute would fail here.
    // Browsers accept a name starting with __Host- only with Secure, Path=/ and no Domain.
    EXPECT_TRUE (std::regex_match (header (a, "set-cookie"),
                                   std::regex ("__Host-kalmora=[0-9a-f]{64}; Path=/; Max-Age=\\d+; HttpOnly; SameSite=Lax; Secure")))
        << header (a, "set-cookie");
    // The public address is the only origin its forms may come from.
    const auto local = "Origin: " + server.baseUrl().substr (0, server.baseUrl().find ("/Kalmora/"));
    // The Origin given here takes the place of the public one that post() would send. It is the
    // address the request really goes to, and is refused all the same.
    EXPECT_EQ (b.post ("/login", { { "username", "Anonymous" }, { "password", server.settings.guestPassword } }, { local }).status,
               403);
    // Same browser, same token as the refused post, so the Origin alone makes the difference.
    const auto in = b.post ("/login", { { "username", "Anonymous" }, { "password", server.settings.guestPassword } },
                            { "Origin: https://kalmora.example" });
    EXPECT_EQ (in.status, 303) << in.body;
}

TEST (Web, FormsWithoutTheirTokenOrFromAnotherSiteChangeNothing)
{
    TestServer server;
    // Supplies a real token from a session that is not b's.
    Browser other (server);
    other.get ("/login");
    // Holds no token, so each case can add its own, and the last post of the test gets the
    // browser's from post().
    const auto fields = HttpClient::Fields { { "username", "Anonymous" }, { "password", TestServer::defaults().guestPassword } };
    struct Case
    {
        const char* what;
        std::string token;
        std::vector<std::string> headers;
    };
    Browser b (server);
    b.get ("/login");
    // The first three cases have a wrong token and the right Origin, which post() adds when no
    // header lines are given. The last three have the right token and a wrong source. Each case
    // can therefore fail for one reason only.
    const std::vector<Case> cases {
        { "no token", "", {} },
        { "another browser's token", other.formToken, {} },
        { "a made-up token", std::string (64, 'a'), {} },
        { "another site's Origin", b.formToken, { "Origin: https://elsewhere.example" } },
        { "an opaque Origin", b.formToken, { "Origin: null" } },
        { "another site's Referer", b.formToken, { "Referer: https://elsewhere.example/login" } },
    };
    for (const auto& c : cases)
    {
        for (const std::string path : { "/login", "/signup" })
        {
            // A fresh copy for each post, or the tokens of earlier cases would pile up in the
            // fields. Even the empty token counts as given, so post() does not put the browser's
            // own in its place.
            auto f = fields;
            f.emplace_back ("token", c.token);
            const auto a = b.post (path, f, c.headers);
            EXPECT_EQ (a.status, 403) << c.what << " on " << path;
            // A cookie set by a refusal would land in b's jar and change the session that the
            // following cases run in.
            EXPECT_FALSE (holds (header (a, "set-cookie"), "kalmora")) << c.what;
        }
    }
    // Nothing was counted against anyone, nobody logged in, no account made.
    EXPECT_EQ (server.count ("counters"), 0);
    EXPECT_EQ (server.count ("web_sessions"), 0);
    // The one user is the guest, who logs in below; the refused sign-ups added nobody.
    EXPECT_EQ (server.count ("users"), 1);
    // The same form with its own token from this site works.
    EXPECT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    // A form sent without Origin from this site's own page (by Referer) is believed too.
    Browser c (server);
    c.get ("/login");
    // Giving the Referer line keeps post() from adding an Origin, so the server has the Referer
    // alone to go by.
    EXPECT_EQ (c.post ("/login", fields, { "Referer: " + c.origin() + "/login" }).status, 303);
}

TEST (Web, LogOutEndsTheLogInAndTheOldCookieIsRefused)
{
    TestServer server;
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    const auto loggedIn = b.cookie;
    // post() reads no token from its answer, so the browser still holds the one from the log-in
    // form, which belongs to the session before the log-in. This page gives it the token that the
    // log-out needs.
    b.get ("/me");
    const auto out = b.post ("/logout", {});
    EXPECT_EQ (out.status, 303);
    // The answer to the log-out replaces the cookie in the jar, so the next get() no longer sends
    // the old one. That is why the old one is tried separately below.
    EXPECT_NE (b.cookie, loggedIn);
    EXPECT_EQ (server.count ("web_sessions"), 0);
    EXPECT_FALSE (holds (b.get ("/me").body, "You are logged in"));

    // Whoever kept the old cookie is not logged in with it, and cannot log out anyone either.
    Browser kept (server);
    // Put straight into the jar, as a copy taken before the log-out would be.
    kept.cookie = loggedIn;
    const auto page = kept.get ("/me");
    EXPECT_FALSE (holds (page.body, "You are logged in"));
    // The guest's name as a link would show a log-in too, even if the sentence above were worded
    // differently.
    EXPECT_FALSE (holds (page.body, "Anonymous</a>"));
}

TEST (Web, AnotherHostTwoCookiesOrAReplacedLogInLogNobodyIn)
{
    TestServer server (webSettings());
    // The case depends on a server with no public address in its settings, so this stops the test
    // if the defaults ever get one.
    ASSERT_TRUE (server.settings.publicUrl.empty());
    createAccount (server.client(), "ann");
    // A name pointed at this server (DNS rebinding) is not this site: its forms change nothing.
    Browser rebound (server);
    rebound.get ("/login");
    const auto fields = HttpClient::Fields { { "username", "ann" }, { "password", "secret" } };
    // Host and Origin agree with each other and the token is the browser's own, so comparing the
    // one header with the other would not be enough to refuse these posts.
    for (const auto& path : { "/login", "/signup" })
        EXPECT_EQ (rebound.post (path, fields, { "Host: evil.test", "Origin: http://evil.test" }).status, 403) << path;
    EXPECT_EQ (server.count ("web_sessions"), 0);

    Browser first (server), second (server);
    ASSERT_TRUE (logIn (first, "Anonymous", server.settings.guestPassword));
    ASSERT_TRUE (logIn (second, "ann", "secret"));
    // Two cookies of the name, one planted beside the site's own: neither is believed.
    Browser both (server);
    // Both are cookies of working log-ins, sent in one line as "kalmora=...; kalmora=...". Either
    // alone would be let in, so what is refused is the pair.
    both.cookie = first.cookie + "; " + second.cookie;
    EXPECT_FALSE (holds (both.get ("/me").body, "You are logged in"));
    // The refused pair has not ended the log-in that the first cookie stands for.
    EXPECT_TRUE (holds (first.get ("/me").body, "You are logged in"));

    // Logging in as another ends the log-in it replaces: its old cookie logs nobody in.
    const auto replaced = first.cookie;
    // The browser still sends the guest's cookie with this log-in, and that is how the server can
    // tell which log-in is being replaced.
    ASSERT_TRUE (logIn (first, "ann", "secret"));
    EXPECT_NE (first.cookie, replaced);
    Browser kept (server);
    kept.cookie = replaced;
    EXPECT_FALSE (holds (kept.get ("/me").body, "You are logged in"));
    // The new log-in stands although the old cookie was just tried again.
    EXPECT_TRUE (holds (first.get ("/me").body, "<h1>ann</h1>"));
}

TEST (Web, TheSharedGuestsTrisShowNoWordToWhoeverLogsInAsIt)
{
    TestServer server (webSettings());
    const auto desktop = server.client ("127.0.0.2");
    // The server's success word is spelled "succes" and is compared as it stands, here and in the
    // other desktop answers.
    ASSERT_EQ (logIn (desktop, "Anonymous", server.settings.guestPassword).body, "succes");
    // line() counts from 0: the first line is the success word, the second the number of the new
    // Tri.
    const auto tri = line (upload (desktop, "Anonymous").body, 1);
    ASSERT_FALSE (tri.empty());
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    const auto me = b.get ("/me").body;
    const auto page = b.get ("/guess/" + tri).body;
    // The guest is this Tri's creator, and a creator normally sees the word on /me. The guest's
    // log-in is shared, so the word must stay away from both pages.
    EXPECT_FALSE (holds (me, "apple")) << me;
    EXPECT_FALSE (holds (page, "apple")) << page;
    EXPECT_TRUE (holds (page, "drawn as the shared guest")) << page;
    // It can still be guessed by a player of their own.
    createAccount (server.client(), "ann");
    Browser ann (server);
    ASSERT_TRUE (logIn (ann, "ann", "secret"));
    // Gives the token of ann's new session and the signed field of the guess form; post() sends
    // both along with the answer.
    ann.get ("/guess/" + tri);
    EXPECT_TRUE (holds (ann.post ("/guess/" + tri, { { "answer", "apple" } }).body, "Right!"));
}

TEST (Web, ALogInEndsAfterTheExpiryDaysWithoutUseAndNotWhileUsed)
{
    TestServer server;
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    const auto days = std::chrono::hours (24) * server.settings.logInExpiryDays;
    // Used once a while, it lasts.
    for (int i = 0; i < 3; ++i)
    {
        // Each gap stays two hours short of the expiry, but together they go well past it. With 30
        // days, a gap is 718 hours and three make 2154, against a limit of 720, so the log-in
        // lasts only if each use renews it.
        server.clock.advance (std::chrono::duration_cast<std::chrono::seconds> (days) - std::chrono::hours (2));
        EXPECT_TRUE (holds (b.get ("/me").body, "You are logged in")) << i;
    }
    // Counted from the last use in the loop, this is one second too long.
    server.clock.advance (std::chrono::duration_cast<std::chrono::seconds> (days) + std::chrono::seconds (1));
    EXPECT_FALSE (holds (b.get ("/me").body, "You are logged in"));
    // The page above already refused the log-in before this call, so the refusal does not wait for
    // the clean-up; afterwards the row must be gone as well.
    server.removeExpired();
    EXPECT_EQ (server.count ("web_sessions"), 0);
}

TEST (Web, SignUpAndLogInFollowTheDesktopRulesAndTexts)
{
    TestServer server (webSettings());
    const auto desktop = server.client();
    // Must exist before the cases run: the look-alike sign-up and the wrong password are both
    // tried against this name.
    createAccount (desktop, "paypal");

    struct Case
    {
        const char* path;
        std::string name, password, answer;
    };
    // The names are written as UTF-8 bytes. A \x escape takes in every hex digit that follows, so
    // the letter after one must not be a to f; here they are n, l and w. The bold name comes with
    // a password that is too short, so the refusal is about the password while the page still has
    // a name to escape.
    const std::vector<Case> cases {
        { "/signup", "a", "secret", "Username Too Short" },
        { "/signup", "\xD0\x90nonymous", "secret", "Username already taken" }, // Cyrillic A
        { "/signup", "payp\xD0\xB0l", "secret", "Username already taken" },    // Cyrillic a
        { "/signup", "Kalmora", "secret", "Username already taken" },          // the house account's, not yet made
        { "/signup", "KaImora", "secret", "Username already taken" },          // capital i
        { "/signup", "zero\xE2\x80\x8Bwidth", "secret", "Username contains characters that are not allowed" },
        { "/signup", "<b>bold</b>", "ab", "Password Too Short" },
        { "/signup", "(name under review)", "secret", "Username already taken" },
        { "/login", "paypal", "wrong", "Wrong username or password" },
        { "/login", "nobody", "secret", "Wrong username or password" },
    };
    for (const auto& c : cases)
    {
        // A new browser for each case, so no cookie or token is carried over from the one before.
        Browser b (server);
        b.get (c.path);
        const auto a = b.post (c.path, { { "username", c.name }, { "password", c.password } });
        // Refusals come as the form again with the reason in its alert, not as an error status.
        EXPECT_EQ (a.status, 200) << c.name;
        EXPECT_TRUE (holds (a.body, "role=\"alert\">" + c.answer + "</p>")) << c.name << ": " << a.body;
        EXPECT_FALSE (holds (a.body, "<b>bold")) << "names are escaped";
    }

    Browser b (server);
    b.get ("/signup");
    // Signing up logs the browser in as well: /me shows the name below without a log-in in
    // between.
    const auto made = b.post ("/signup", { { "username", "webplayer" }, { "password", "secret" } });
    EXPECT_EQ (made.status, 303) << made.body;
    EXPECT_TRUE (holds (b.get ("/me").body, "<h1>webplayer</h1>"));
    // The same account on the desktop; the web log-in made no desktop log-in.
    EXPECT_EQ (desktop.post ("LogIn.php", { { "username", "webplayer" }, { "password", "secret" }, { "deviceid", "d" } }).body,
               "succes");
    // Throttling is the desktop's own: five failures for a name from an address, then no more tries.
    Browser t (server);
    for (int i = 0; i < 5; ++i)
        EXPECT_FALSE (logIn (t, "webplayer", "wrong"));
    t.get ("/login");
    // The password is right this time, so the refusal can only come from the five failures. It is
    // posted directly because logIn() would not return the text.
    const auto throttled = t.post ("/login", { { "username", "webplayer" }, { "password", "secret" } });
    EXPECT_TRUE (holds (throttled.body, "Too many attempts, try again in a minute")) << throttled.body;
}

TEST (Web, AWebLogInHoldsFromAnyAddressAndBesideTheDesktopsLogIns)
{
    TestServer server (webSettings());
    const auto desktop = server.client();
    createAccount (desktop, "both");
    Browser b (server);
    ASSERT_TRUE (logIn (b, "both", "secret"));
    // The desktop log-in made by CreateUser.php still stands: a desktop player may upload.
    const auto upload = desktop.post ("UploadTri.php", { { "username", "both" }, { "answer", "1" }, { "data", sampleTri() } });
    // Only the first six characters are compared, as the number of the new Tri follows them.
    EXPECT_EQ (upload.body.substr (0, 6), "succes") << upload.body;
    // A desktop log-in elsewhere ends the desktop's other log-ins, not the browser's.
    EXPECT_EQ (server.client ("127.0.0.2").post ("LogIn.php", { { "username", "both" }, { "password", "secret" }, { "deviceid", "x" } }).body,
               "succes");
    // The cookie works from another address (a phone moving between networks).
    Browser moved (server, "127.0.0.3");
    moved.cookie = b.cookie;
    EXPECT_TRUE (holds (moved.get ("/me").body, "<h1>both</h1>"));
}

//==============================================================================
namespace
{
    /** "maker" drew a zeppelin; returns its number. */
    std::string zeppelinBy (const TestServer& server)
    {
        // Tests that call this put "zeppelin" first in their SubjectsFile, and the answer "1" in
        // the upload then stands for it. Changing the order of the subjects would change the word
        // drawn.
        const auto desktop = server.client();
        createAccount (desktop, "maker");
        const auto a = desktop.post ("UploadTri.php", { { "username", "maker" }, { "answer", "1" }, { "data", sampleTri() } });
        // rfind() from position 0 asks whether the body starts with the text. EXPECT is used
        // because ASSERT cannot stand in a function that returns a value.
        EXPECT_EQ (a.body.rfind ("succes\n", 0), 0u) << a.body;
        // "succes\n" is seven characters, so "succes\n12" gives "12".
        return a.body.substr (7);
    }

    /** Every header and the body of an answer, as one text to search. */
    std::string everything (const HttpClient::Answer& a)
    {
        // Headers are searched too because a word could also leak through one, in a redirect's
        // Location for example.
        std::string all = a.body;
        for (const auto& [name, value] : a.headers)
            all += "\n" + name + ": " + value;
        return all;
    }

    std::string guessStats (const TestServer& server, const std::string& name)
    {
        return server.client().post ("GetGuessStats.php", { { "username", name } }).body;
    }
}

TEST (Web, NothingOfAnUnsolvedWordReachesAnyoneButItsCreatorBeforeTheirRightGuess)
{
    // Declared before the server, and so destroyed after it.
    SubjectsFile subjects ({ "zeppelin", "lighthouse" });
    auto settings = webSettings (subjects.settings());
    // Links and previews on the pages now start with this address, and it becomes the browser's
    // Origin, while the requests still go to the loopback address.
    settings.publicUrl = "http://kalmora.example";
    TestServer server (settings);
    const auto tri = zeppelinBy (server);
    const auto path = "/guess/" + tri;

    std::vector<std::string> seen;
    // Fetches the guess page, both pictures, and the pages that could list or lead to the Tri, for
    // whichever browser it is given. The search is case-sensitive, so both spellings are looked
    // for.
    const auto look = [&] (Browser& b, const std::string& what) {
        for (const auto& p : { path, path + ".svg", path + ".png", std::string ("/play"), std::string ("/creation/") + tri,
                               std::string ("/player/maker"), std::string ("/me") })
        {
            const auto a = b.get (p);
            EXPECT_FALSE (holds (everything (a), "zeppelin")) << what << ": " << p;
            EXPECT_FALSE (holds (everything (a), "Zeppelin")) << what << ": " << p;
        }
        // An ETag is the picture's kind and number, the same for everyone.
        const auto picture = b.get (path + ".svg");
        EXPECT_EQ (header (picture, "etag"), "\"svg:" + tri + "\"");
    };

    Browser stranger (server);
    look (stranger, "logged out");
    const auto shared = stranger.get (path);
    EXPECT_EQ (shared.status, 200);
    EXPECT_TRUE (holds (shared.body, "<title>Can you guess this Tri? - Kalmora</title>"));
    EXPECT_TRUE (holds (shared.body, "<meta property=\"og:title\" content=\"Can you guess this Tri?\">"));
    EXPECT_TRUE (holds (shared.body, "<meta property=\"og:image\" content=\"http://kalmora.example" + path + ".png\">"));
    EXPECT_TRUE (holds (shared.body, "<meta name=\"twitter:description\" content=\"A Tri by maker on Kalmora\">"));
    EXPECT_TRUE (holds (shared.body, "href=\"/login?next=" + path + "\""));

    Browser guesser (server);
    ASSERT_TRUE (logIn (guesser, "Anonymous", server.settings.guestPassword));
    look (guesser, "logged in");
    guesser.get (path);
    // The brackets in the guess check that it is escaped when the page repeats it. It is also the
    // first of the two tries counted at the end.
    const auto wrong = guesser.post (path, { { "answer", "light<house>" }, { "action", "guess" } });
    EXPECT_TRUE (holds (wrong.body, "light&lt;house&gt; is incorrect")) << wrong.body;
    EXPECT_FALSE (holds (everything (wrong), "zeppelin"));
    // Giving up does not reveal the word, and it neither ends the guessing nor counts as a try:
    // the right guess below is still taken, as the second.
    const auto gaveUp = guesser.post (path, { { "answer", "" }, { "action", "giveup" } });
    EXPECT_TRUE (holds (gaveUp.body, "You gave up")) << gaveUp.body;
    EXPECT_FALSE (holds (everything (gaveUp), "zeppelin"));

    // The creator sees the word on their own pages, and may share the link.
    Browser maker (server);
    ASSERT_TRUE (logIn (maker, "maker", "secret"));
    const auto own = maker.get ("/me");
    EXPECT_TRUE (holds (own.body, "<a href=\"" + path + "\">zeppelin</a>")) << own.body;
    EXPECT_TRUE (holds (own.body, "http://kalmora.example" + path));
    // This page holds the word in plain sight, so caches must not keep it.
    EXPECT_TRUE (holds (header (own, "cache-control"), "no-store"));
    // ... and cannot solve it.
    const auto self = maker.post (path, { { "answer", "zeppelin" }, { "action", "guess" } });
    EXPECT_TRUE (holds (self.body, "You cannot guess your own Tri"));
    // The refused guess must not show up in the creator's own statistics either.
    EXPECT_EQ (line (guessStats (server, "maker"), 1), "Solved: 0");

    // The right guess shows the word, the server's time and the tries, both counted from when the page was served
    // (its form carries them, signed, from answer to answer).
    server.clock.advance (std::chrono::seconds (7));
    // Spaces around the word, a capital and a plural are all forgiven. The clock moved 7 seconds
    // since the page was served, and the tries are the wrong guess and this one. post() hands back
    // the signed field last received, which is how the count gets here.
    const auto right = guesser.post (path, { { "answer", " Zeppelins " }, { "action", "guess" } });
    EXPECT_TRUE (holds (right.body, "It was <strong>zeppelin</strong>, guessed in 7 s, in 2 tries.")) << right.body;
    EXPECT_TRUE (holds (right.body, "href=\"/play\""));
    EXPECT_TRUE (holds (right.body, "http://kalmora.example" + path));
}

TEST (Web, AWebGuessCountsAsADesktopGuessAndOnlyOnce)
{
    SubjectsFile subjects ({ "zeppelin", "lighthouse" });
    TestServer server (webSettings (subjects.settings()));
    const auto tri = zeppelinBy (server);
    const auto path = "/guess/" + tri;
    Browser b (server);
    b.get ("/signup");
    // With a "next" field the sign-up leads back to the Tri instead of to /me.
    ASSERT_EQ (header (b.post ("/signup", { { "username", "webguesser" }, { "password", "secret" }, { "next", path } }), "location"),
               path);
    // Needed after the sign-up: it brings the new session's token and starts the time that the 12
    // seconds are counted from.
    b.get (path);
    server.clock.advance (std::chrono::seconds (12));
    ASSERT_TRUE (holds (b.post (path, { { "answer", "zeppelin" }, { "action", "guess" } }).body, "Right!"));
    EXPECT_EQ (guessStats (server, "webguesser"), "succesGuesses\nSolved: 1\nAvg Time: 12");
    // The same solve seen from the other side: the creator's statistics, on the third line of the
    // answer.
    EXPECT_EQ (line (server.client().post ("GetTriStats.php", { { "username", "maker" } }).body, 2), "Solved: 1");
    const auto boards = b.get ("/players");
    EXPECT_TRUE (holds (boards.body, "<a href=\"/player/webguesser\">webguesser</a></td><td class=\"n\">1</td>")) << boards.body;

    // A second right guess is recorded but not counted.
    b.get (path);
    // Were this guess counted, the statistics would say two solved and an average of 21, from 12
    // and 30.
    server.clock.advance (std::chrono::seconds (30));
    ASSERT_TRUE (holds (b.post (path, { { "answer", "zeppelin" }, { "action", "guess" } }).body, "Right!"));
    EXPECT_EQ (guessStats (server, "webguesser"), "succesGuesses\nSolved: 1\nAvg Time: 12");
    // The solve is kept once, while both guesses have a row of their own.
    EXPECT_EQ (server.count ("solves"), 1);
    EXPECT_EQ (server.count ("guesses"), 2);
}

TEST (Web, ThousandsOfGuessPageViewsWriteNoRow)
{
    SubjectsFile subjects ({ "zeppelin", "lighthouse" });
    TestServer server (webSettings (subjects.settings()));
    const auto tri = zeppelinBy (server);
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    const std::vector<std::string> tables { "users", "sessions", "web_sessions", "handouts", "counters", "guesses", "creations" };
    std::vector<std::int64_t> before;
    // Counted after the log-in and the upload, so the rows those made are already in the figures.
    for (const auto& t : tables)
        before.push_back (server.count (t));
    // ASSERT ends the test at the first failure instead of reporting up to 3000 of them.
    for (int i = 0; i < 3000; ++i)
        ASSERT_EQ (b.get ("/guess/" + tri).status, 200) << i;
    for (size_t i = 0; i < tables.size(); ++i)
        EXPECT_EQ (server.count (tables[i]), before[i]) << tables[i];
    // The last page's form still times its guess from when it was served.
    server.clock.advance (std::chrono::seconds (9));
    // The time of serving travels in the form's signed field, which is how it can be known without
    // a row for each view.
    ASSERT_TRUE (holds (b.post ("/guess/" + tri, { { "answer", "zeppelin" }, { "action", "guess" } }).body, "Right!"));
    EXPECT_EQ (guessStats (server, "Anonymous"), "succesGuesses\nSolved: 1\nAvg Time: 9");
}

TEST (Web, GuessFormsWithoutTheirTokenOrFromAnotherSiteCountNowhere)
{
    SubjectsFile subjects ({ "zeppelin" });
    TestServer server (webSettings (subjects.settings()));
    const auto tri = zeppelinBy (server);
    const auto path = "/guess/" + tri;
    Browser other (server);
    // Logged in to the same account as b, so the case with this token shows that a token belongs
    // to the session and not to the player.
    ASSERT_TRUE (logIn (other, "Anonymous", server.settings.guestPassword));
    other.get (path);
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    b.get (path);
    // Compared with this figure rather than with 0, because what came before, such as the log-ins,
    // may have left counters of its own.
    const auto countersBefore = server.count ("counters");
    struct Case
    {
        const char* what;
        std::string token;
        std::vector<std::string> headers;
    };
    for (const auto& c : std::vector<Case> { { "no token", "", {} },
                                             { "another session's token", other.formToken, {} },
                                             { "another site's Origin", b.formToken, { "Origin: https://elsewhere.example" } } })
    {
        // The right word would show up as a solve and the wrong one as a counted failure, so a
        // refused form is tried with both.
        for (const std::string answer : { "zeppelin", "wrong" })
        {
            const auto a = b.post (path, { { "answer", answer }, { "action", "guess" }, { "token", c.token } }, c.headers);
            EXPECT_EQ (a.status, 403) << c.what;
        }
    }
    EXPECT_EQ (server.count ("guesses"), 0);
    EXPECT_EQ (server.count ("counters"), countersBefore);
    EXPECT_EQ (guessStats (server, "Anonymous"), "succesGuesses\nSolved: 0\nAvg Time: n/a");
    // After log-out the old form token is refused, and a new one only leads to the log-in form.
    b.get ("/me");
    b.post ("/logout", {});
    // The log-out changed the cookie, but the browser still holds the token from /me, which
    // belongs to the ended session.
    EXPECT_EQ (b.post (path, { { "answer", "zeppelin" }, { "action", "guess" } }).status, 403);
    // Gives a token that fits the new cookie. The form then passes the token check, and what
    // remains to stop it is that nobody is logged in.
    b.get ("/login");
    const auto out = b.post (path, { { "answer", "zeppelin" }, { "action", "guess" } });
    EXPECT_EQ (out.status, 303);
    // The way back is kept, so the player returns to the same Tri after logging in.
    EXPECT_EQ (header (out, "location"), "/login?next=" + path);
    EXPECT_EQ (server.count ("guesses"), 0);
}

TEST (Web, ASlipOfALongWordIsToldCloseAndCountsAsWrong)
{
    SubjectsFile subjects ({ "zeppelin", "owl" });
    TestServer server (webSettings (subjects.settings()));
    const auto tri = zeppelinBy (server);
    const auto path = "/guess/" + tri;
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    b.get (path);
    const struct { const char* typed; bool close; } cases[] = {
        { "zepelin", true },     // a letter dropped
        { "zeppelni", true },    // two neighbours swapped
        { "zeppelinn", true },   // a letter added
        { "owl", false },        // another subject's word is never close
        { "zebra", false },
    };
    for (const auto& c : cases)
    {
        // One get() serves all five posts: the token stays valid while the session lasts, and the
        // signed field is renewed from each answer that carries one.
        const auto a = b.post (path, { { "answer", c.typed }, { "action", "guess" } });
        // Compared with the expected flag in both directions, so each guess must get exactly one
        // of the two messages.
        EXPECT_EQ (holds (a.body, "Close \u2014 check the spelling"), c.close) << c.typed;
        EXPECT_EQ (holds (a.body, std::string (c.typed) + " is incorrect"), ! c.close) << c.typed;
        // The guess stays in the field, to be mended.
        EXPECT_TRUE (holds (a.body, "value=\"" + std::string (c.typed) + "\"")) << c.typed;
    }
    // All five guesses are stored as wrong, the three close ones included. The query gives its
    // result as text.
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM guesses WHERE verdict = 0"), "5");
    EXPECT_EQ (server.count ("solves"), 0);
    // The desktop is told a slip is wrong, as before.
    const auto desktop = server.client ("127.0.0.2");
    ASSERT_EQ (logIn (desktop, "Anonymous", server.settings.guestPassword).body, "succes");
    // The 0 on the second line is the desktop's answer for a wrong guess, with no hint that the
    // word was close.
    EXPECT_EQ (guess (desktop, "Anonymous", tri, "zepelin").body, "succes\n0");
}

TEST (Web, WebGuessesMeetTheDesktopsLimitsAndHiddenTrisAreGone)
{
    SubjectsFile subjects ({ "zeppelin" });
    auto settings = webSettings (subjects.settings());
    // Low enough for the two wrong guesses in the loop below to use it up.
    settings.maxWrongGuessesPerCreationPerHour = 2;
    TestServer server (settings);
    const auto tri = zeppelinBy (server);
    const auto path = "/guess/" + tri;
    Browser b (server);
    ASSERT_TRUE (logIn (b, "Anonymous", server.settings.guestPassword));
    b.get (path);
    for (const char* wrong : { "owl", "dog" })
        EXPECT_TRUE (holds (b.post (path, { { "answer", wrong }, { "action", "guess" } }).body, std::string (wrong) + " is incorrect"));
    // Once the wrong guesses are used up, a right one is refused too.
    EXPECT_TRUE (holds (b.post (path, { { "answer", "zeppelin" }, { "action", "guess" } }).body,
                        "Too many wrong guesses on this Tri, try another one"));
    // The refused right answer must not be recorded as solved behind the message.
    EXPECT_EQ (server.count ("solves"), 0);

    // /play never picks the player's own.
    Browser maker (server);
    ASSERT_TRUE (logIn (maker, "maker", "secret"));
    // The one Tri on this server is the maker's, so nothing is left for them.
    EXPECT_TRUE (holds (maker.get ("/play").body, "Nothing to guess yet"));
    // The same Tri is still offered to b, who has not solved it, even though b's wrong guesses on
    // it are used up.
    EXPECT_EQ (header (b.get ("/play"), "location"), path);

    // Set directly in the database, without a condition, as there is just this one creation.
    server.execute ("UPDATE creations SET hidden = 1");
    for (const auto& p : { path, path + ".svg", path + ".png" })
    {
        const auto a = b.get (p);
        EXPECT_EQ (a.status, 404) << p;
        // A hidden Tri's page must not give away whose it was.
        EXPECT_FALSE (holds (a.body, "maker")) << p;
    }
    // The browser's token is still good, so this is not the 403 of a refused form: the Tri is
    // treated as not there.
    EXPECT_EQ (b.post (path, { { "answer", "zeppelin" }, { "action", "guess" } }).status, 404);
    EXPECT_TRUE (holds (b.get ("/play").body, "Nothing to guess yet"));
}

} // namespace kalmora::server
