/*
 * Runs a test server and checks over HTTP what abuse reports do: when a creation or a player's
 * name leaves public view, who counts as one reporter, and what an operator's decision changes.
 * The tests create accounts and creations through the game client, report them through WebBrowser
 * objects at different loopback addresses, and then compare the public pages, table row counts and
 * admin command output. A browser has to fetch a page before its first post, because the form
 * token comes from there. Tests that depend on time move the server's clock instead of waiting.
 */
#include "AdminCommand.h"
#include "TestServer.h"
#include "WebBrowser.h"

#include <gtest/gtest.h>

#include "server/pages/Digest.h"
#include "server/pages/SiteSecret.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <set>

namespace kalmora::server
{

namespace
{
    bool holds (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

    Settings reportSettings()
    {
        // The tests create several accounts from one address and expect an unsolved creation in
        // the gallery at once, so both limits are set to 0. openReports needs the metrics
        // listener; port 0 is the usual way to ask the system for any free port.
        auto s = TestServer::defaults();
        s.maxAccountsPerAddressPerHour = 0;
        s.gallerySolvesToReveal = 0;
        s.metricsHost = "127.0.0.1";
        s.metricsPort = 0;
        return s;
    }

    /** Where creation `tri` can be seen or played, asked from an address where nobody is logged in. */
    std::vector<std::string> placesShowing (const TestServer& server, const std::string& tri)
    {
        // Places are added in a fixed order, so tests can compare the whole vector with a literal
        // list. A fully visible creation gives eight entries and a hidden one gives none. The
        // account "guesser" must exist, or TakeAGuess.php is missing from the result even for a
        // visible creation.
        std::vector<std::string> places;
        // The reply must begin with this creation's id, so the check is dependable only while no
        // other creation can be offered; with several open ones the server may rightly name
        // another.
        const auto stranger = server.client ("127.0.0.99");
        if (stranger.post ("GetSomethingToGuess.php").body.rfind ("succes\n" + tri + "\n", 0) == 0)
            places.push_back ("GetSomethingToGuess.php");
        // The wrong answer is deliberate: "succes" with 0 shows that the server still accepts
        // guesses on the creation, and it leaves the creation unsolved by "guesser", so the helper
        // can be called again with the same result.
        if (guess (server.client(), "guesser", tri, "owl").body == "succes\n0")
            places.push_back ("TakeAGuess.php");
        WebBrowser b (server, "127.0.0.99");
        // The closing quote is part of the searched text, so that creation 1 is not found in a
        // link to creation 12.
        if (holds (b.get ("/").body, "href=\"/creation/" + tri + "\""))
            places.push_back ("gallery");
        for (const auto& page : { "/creation/" + tri, "/creation/" + tri + ".png", "/guess/" + tri, "/guess/" + tri + ".svg" })
            if (b.get (page).status == 200)
                places.push_back (page);
        // /play answers with a redirect, so the chosen creation is read from the location header
        // and not from a page.
        if (header (b.get ("/play"), "location") == "/guess/" + tri)
            places.push_back ("/play");
        return places;
    }

    /** Reports what `path` names from a browser at `address`, as its form would. */
    HttpClient::Answer reportFrom (const TestServer& server, const std::string& address, const std::string& path,
                                   const std::string& reason = "offensive")
    {
        // The GET comes first because it gives the browser its cookie and form token. Each call
        // builds a new browser, so two calls with the same address share nothing but that address.
        // A failed GET is recorded, but the post is still sent.
        WebBrowser b (server, address);
        EXPECT_EQ (b.get (path).status, 200) << path;
        return b.post (path, { { "reason", reason } });
    }

    /** The moderation log's lines in order, "operator action target", separated by commas. */
    std::string moderationLog (const TestServer& server)
    {
        // query hands back a single string, so the rows are fetched one at a time: ordering by id
        // and skipping i rows gives entry i. An empty table gives an empty string.
        std::string all;
        for (std::int64_t i = 0; i < server.count ("moderation_log"); ++i)
            all += (i == 0 ? "" : ", ") + server.database.query ("SELECT operator || ' ' || action || ' ' || target FROM moderation_log "
                                                                 "ORDER BY id LIMIT 1 OFFSET " + std::to_string (i));
        return all;
    }

    // The value of the open reports gauge, or -1 if the scrape has no such line, so that a
    // comparison fails instead of std::stod throwing. The newlines around the pattern tie it to a
    // whole sample line.
    double openReports (const TestServer& server)
    {
        // The text needs a name of its own because the smatch holds iterators into it.
        const auto scraped = server.metricsClient().postRaw ("metrics", "", "GET").body;
        std::smatch found;
        return std::regex_search (scraped, found, std::regex ("\nkalmora_open_reports ([0-9.]+)\n")) ? std::stod (found[1]) : -1;
    }
}

//==============================================================================
TEST (Reports, ThreeReportersHideACreationEverywhereAtOnceAndOneReporterCountsOnce)
{
    TestServer server (reportSettings());
    AdminCommand admin (server);
    const auto c = server.client();
    createAccount (c, "maker");
    createAccount (c, "guesser");
    // An upload is answered with "succes", a newline and the new id. The first two take 7
    // characters, so "succes\n12" leaves "12".
    const auto tri = upload (c, "maker").body.substr (7);
    const auto report = "/report/creation/" + tri;
    const std::vector<std::string> everywhere { "GetSomethingToGuess.php", "TakeAGuess.php", "gallery", "/creation/" + tri,
                                                "/creation/" + tri + ".png", "/guess/" + tri, "/guess/" + tri + ".svg", "/play" };
    ASSERT_EQ (placesShowing (server, tri), everywhere);
    // The gallery's page links to the form; the guess page carries it.
    EXPECT_TRUE (holds (server.rootClient().postRaw ("creation/" + tri, "", "GET").body, "<a href=\"" + report + "\">Report this Tri</a>"));

    // One reporter, ten times: counted once.
    WebBrowser repeated (server, "127.0.0.2");
    // The token comes from the guess page, which carries the form, although the post goes to the
    // report path.
    repeated.get ("/guess/" + tri);
    for (int i = 0; i < 10; ++i)
    {
        // Even rounds say "offensive" and odd ones "spam", so the last of the ten says "spam".
        // Repeats get the same friendly answer as the first report, so the reporter cannot tell
        // that they were not counted.
        const auto a = repeated.post (report, { { "reason", i % 2 == 0 ? "offensive" : "spam" } });
        EXPECT_EQ (a.status, 200);
        EXPECT_TRUE (holds (a.body, "A moderator will look at your report.")) << a.body;
    }
    EXPECT_EQ (server.count ("reports"), 1);
    EXPECT_EQ (openReports (server), 1);
    EXPECT_EQ (placesShowing (server, tri), everywhere);

    // A second reporter, then a third: gone from every place at once.
    reportFrom (server, "127.0.0.3", report, "spam");
    EXPECT_EQ (placesShowing (server, tri), everywhere);
    // The report that tips the balance is answered like the ones before it, and the creation is
    // gone by the time placesShowing asks.
    EXPECT_EQ (reportFrom (server, "127.0.0.4", report, "answer").status, 200);
    EXPECT_EQ (placesShowing (server, tri), std::vector<std::string>());
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM creations"), "1") << "nothing is deleted";

    // The operator's queue, as a table and as JSON.
    ASSERT_EQ (admin ({ "reports" }), 0) << admin.errors;
    EXPECT_TRUE (std::regex_search (admin.output, std::regex ("creation +" + tri + " +apple by maker +3 +answer 1, offensive 1, spam 1 +.* yes\n")))
        << admin.output;
    ASSERT_EQ (admin ({ "--json", "reports" }), 0);
    EXPECT_TRUE (holds (admin.output, "\"kind\": \"creation\", \"target\": " + tri + ", \"what\": \"apple by maker\", \"reports\": 3"))
        << admin.output;
    // Hiding does not close the reports: all three stay open until an operator decides.
    EXPECT_EQ (openReports (server), 3);

    // Kept: back everywhere; the same reporters cannot hide it again, three new ones can.
    ASSERT_EQ (admin ({ "review", "creation", tri, "--keep" }), 0) << admin.errors;
    EXPECT_EQ (admin.output, "kept: creation " + tri + "\n");
    EXPECT_EQ (placesShowing (server, tri), everywhere);
    EXPECT_EQ (openReports (server), 0);
    for (const auto* address : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5", "127.0.0.6" })
        reportFrom (server, address, report);
    EXPECT_EQ (placesShowing (server, tri), everywhere);
    reportFrom (server, "127.0.0.7", report);
    EXPECT_EQ (placesShowing (server, tri), std::vector<std::string>());

    // Hidden on review: it stays hidden, and nothing is left open.
    ASSERT_EQ (admin ({ "review", "creation", tri, "--hide" }), 0) << admin.errors;
    EXPECT_EQ (placesShowing (server, tri), std::vector<std::string>());
    ASSERT_EQ (admin ({ "reports" }), 0);
    EXPECT_EQ (admin.output, "No open reports.\n");
    // Automatic hiding is logged under "(reports)" and the operator's decisions under "mod". Four
    // entries in this order also show that neither the repeated reports nor those below the
    // threshold were logged.
    EXPECT_EQ (moderationLog (server), "(reports) reports-hide-creation " + tri + ", mod review-keep-creation " + tri
                                           + ", (reports) reports-hide-creation " + tri + ", mod review-hide-creation " + tri);

    // Usage: a decision that fits, exactly one.
    for (const std::vector<std::string>& wrong : { std::vector<std::string> { "review", "creation", tri },
                                                   { "review", "creation", tri, "--keep", "--hide" },
                                                   { "review", "creation", tri, "--suspend" },
                                                   { "review", "player", "maker", "--hide" },
                                                   { "review", "tri", tri, "--keep" } })
        EXPECT_EQ (admin (wrong), 2) << wrong.back();
    // Exit status 2 is for a command line that makes no sense; a well-formed command naming a
    // creation that does not exist gives 1.
    EXPECT_EQ (admin ({ "review", "creation", "424242", "--keep" }), 1);
}

TEST (Reports, ForgedOrCrossSiteReportsAreRefusedAndCountNowhere)
{
    TestServer server (reportSettings());
    const auto c = server.client();
    createAccount (c, "maker");
    createAccount (c, "guesser");
    const auto tri = upload (c, "maker").body.substr (7);
    const auto report = "/report/creation/" + tri;
    // This browser gets a genuine token from the same form. It has to be refused below because it
    // was given to a different browser.
    WebBrowser other (server);
    other.get (report);
    struct Case
    {
        // One way to forge a report. An empty token beside some headers means that the sending
        // browser's own token is used, so the headers are the one thing wrong with the request.
        const char* what;
        std::string token;
        std::vector<std::string> headers;
    };
    const std::vector<Case> cases { { "no token", "", {} },
                                    { "another browser's token", other.formToken, {} },
                                    { "another site's Origin", "", { "Origin: https://elsewhere.example" } },
                                    { "another site's Referer", "", { "Referer: https://elsewhere.example/page" } } };
    // Taken before the forged posts, so that the comparison afterwards shows that refused reports
    // add no row to the counters table.
    const auto countersBefore = server.count ("counters");
    int address = 2;
    for (const auto& forged : cases)
    {
        // A reporter of its own each time, so three would have been enough to hide it.
        WebBrowser b (server, "127.0.0." + std::to_string (address++));
        b.get (report);
        HttpClient::Fields fields { { "reason", "offensive" } };
        // The first two cases have no headers and send their token as it stands, empty or foreign.
        // The two header cases send b.formToken, so a 403 there cannot be blamed on the token.
        fields.emplace_back ("token", forged.token.empty() && ! forged.headers.empty() ? b.formToken : forged.token);
        const auto a = b.post (report, fields, forged.headers);
        EXPECT_EQ (a.status, 403) << forged.what;
        EXPECT_FALSE (holds (a.body, "Thank you")) << forged.what;
    }
    EXPECT_EQ (server.count ("reports"), 0);
    EXPECT_EQ (server.count ("counters"), countersBefore);
    EXPECT_EQ (server.count ("moderation_log"), 0);
    // All eight places still show the creation, although four different addresses tried to report
    // it.
    EXPECT_EQ (placesShowing (server, tri).size(), 8u);

    // Junk in the form is answered with the form again; an unknown or hidden target names nothing.
    WebBrowser b (server, "127.0.0.20");
    b.get (report);
    // The reason is not one of the form's choices and is also markup, so one post checks both the
    // refusal and that the text is not echoed unescaped.
    const auto noReason = b.post (report, { { "reason", "<script>" } });
    EXPECT_EQ (noReason.status, 400);
    EXPECT_TRUE (holds (noReason.body, "Please choose a reason"));
    EXPECT_FALSE (holds (noReason.body, "<script>"));
    for (const std::string path : { "/report/creation/424242", "/report/creation/abc", "/report/player/nobody",
                                    "/report/player/Anonymous", "/report/elsewhere" })
    {
        // Unknown number, malformed number, unknown player, the shared guest account and unknown
        // kind of target all get the same 404, both for showing the form and for posting it.
        EXPECT_EQ (b.get (path).status, 404) << path;
        EXPECT_EQ (b.post (path, { { "reason", "spam" } }).status, 404) << path;
    }
    EXPECT_EQ (server.count ("reports"), 0);
}

TEST (Reports, AQuotaLimitsReportsFromOneAddress)
{
    auto settings = reportSettings();
    // Two reports an hour, with three creations to report: rounds 0 and 1 are accepted and round 2
    // is refused. The creations differ because a repeated report of one creation would not add a
    // row to count.
    settings.maxReportsPerAddressPerHour = 2;
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "maker");
    std::vector<std::string> tris;
    for (int i = 0; i < 3; ++i)
        tris.push_back (upload (c, "maker").body.substr (7));
    WebBrowser b (server, "127.0.0.2");
    for (int i = 0; i < 3; ++i)
    {
        b.get ("/guess/" + tris[(size_t) i]);
        const auto a = b.post ("/report/creation/" + tris[(size_t) i], { { "reason", "spam" } });
        EXPECT_EQ (a.status, i < 2 ? 200 : 429) << i;
        // Comparing two booleans checks both directions: the quota message must appear in the
        // third answer and must be absent from the first two.
        EXPECT_EQ (holds (a.body, "Too many reports from your address, please try again later"), i == 2) << a.body;
    }
    EXPECT_EQ (server.count ("reports"), 2);
    // Moving the test clock by the length of the quota's window lets the address report again. The
    // browser does not fetch the form anew, so its earlier cookie and token must still be accepted
    // an hour later.
    server.clock.advance (std::chrono::hours (1));
    EXPECT_EQ (b.post ("/report/creation/" + tris[2], { { "reason", "spam" } }).status, 200);
    EXPECT_EQ (server.count ("reports"), 3);
}

TEST (Reports, AReportedNameIsUnderReviewOnEveryPublicPage)
{
    auto settings = reportSettings();
    settings.publicUrl = "http://kalmora.example";
    TestServer server (settings);
    AdminCommand admin (server);
    const auto c = server.client();
    // The name contains a space on purpose: web paths need it as %20, while the game's fields and
    // the admin command take it as it is.
    createAccount (c, "Rude Name");
    createAccount (c, "fan");
    const auto tri = upload (c, "Rude Name").body.substr (7);
    handOut (c, tri);
    ASSERT_EQ (guess (c, "fan", tri, "apple").body, "succes\n1");   // on the leaderboards
    const std::string report = "/report/player/Rude%20Name";
    EXPECT_TRUE (holds (server.rootClient().postRaw ("player/Rude%20Name", "", "GET").body, "href=\"" + report + "\""));

    // A player logged in on the web and a visitor from the same address are one network: one reporter.
    WebBrowser logged (server, "127.0.0.2");
    logged.get ("/login");
    ASSERT_EQ (logged.post ("/login", { { "username", "fan" }, { "password", "secret" } }).status, 303);
    logged.get (report);
    EXPECT_EQ (logged.post (report, { { "reason", "offensive" } }).status, 200);
    reportFrom (server, "127.0.0.2", report);
    EXPECT_EQ (server.count ("reports"), 1);
    reportFrom (server, "127.0.0.5", report);
    // Joins what a stranger sees on the public pages and in the game's own answer into one string,
    // so that a single search covers them all. It fetches everything again on each call and has to
    // be called after the change under test.
    const auto pages = [&] {
        WebBrowser b (server, "127.0.0.99");
        std::string all;
        for (const auto& page : { std::string ("/"), std::string ("/players"), "/creation/" + tri, "/guess/" + tri, std::string ("/player/Rude%20Name") })
            all += b.get (page).body;
        return all + server.client ("127.0.0.99").post ("GetSomethingToGuess.php").body;
    };
    EXPECT_FALSE (holds (pages(), KALMORA_NAME_UNDER_REVIEW));
    reportFrom (server, "127.0.0.3", report, "spam");

    const auto reviewed = pages();
    // Searching for "Rude" alone catches the plain name as well as the encoded "Rude%20Name" in a
    // link.
    EXPECT_FALSE (holds (reviewed, "Rude")) << reviewed;
    for (const auto& shown : { "<td>(name under review)</td>", "by (name under review)<br>", "<h1>(name under review)</h1>",
                               "content=\"apple by (name under review)\"", "content=\"A Tri by (name under review) on Kalmora\"",
                               "\n(name under review)\n" })
        EXPECT_TRUE (holds (reviewed, shown)) << shown;
    // The player plays on; their own page and the operator see the name.
    EXPECT_EQ (upload (c, "Rude Name").body.rfind ("succes\n", 0), 0u);
    ASSERT_EQ (admin ({ "reports" }), 0);
    EXPECT_TRUE (std::regex_search (admin.output, std::regex ("player +Rude Name +3 +offensive 2, spam 1 .* yes\n"))) << admin.output;

    ASSERT_EQ (admin ({ "review", "player", "Rude Name", "--keep" }), 0) << admin.errors;
    EXPECT_TRUE (holds (pages(), "<a href=\"/player/Rude%20Name\">Rude Name</a>"));
    // None of these three addresses has reported the name before. Those from the first round would
    // not count again after the name was kept.
    for (const auto* address : { "127.0.0.4", "127.0.0.6", "127.0.0.7" })
        reportFrom (server, address, report);
    EXPECT_FALSE (holds (pages(), "Rude"));
    ASSERT_EQ (admin ({ "review", "player", "Rude Name", "--suspend" }), 0) << admin.errors;
    EXPECT_EQ (logIn (c, "Rude Name", "secret").body, "This account is suspended");
    ASSERT_EQ (admin ({ "reports" }), 0);
    // Suspending the player settles the reports as well, so the name no longer appears in the
    // queue.
    EXPECT_FALSE (holds (admin.output, "Rude Name"));
    EXPECT_EQ (moderationLog (server), "(reports) reports-hide-name Rude Name, mod review-keep-player Rude Name, "
                                       "(reports) reports-hide-name Rude Name, mod review-suspend-player Rude Name");
}

TEST (Reports, APlayerIsOfferedNeitherTheirOwnTrisNorTheOnesTheySolvedWhileOthersRemain)
{
    TestServer server (reportSettings());
    // The two accounts use different addresses because the game's request for a creation names no
    // player; the server has to work out from the address who is asking.
    const auto home = server.client ("127.0.0.2");
    const auto elsewhere = server.client ("127.0.0.3");
    createAccount (home, "solver");
    createAccount (elsewhere, "other");
    std::set<std::string> own, others;
    for (int i = 0; i < 3; ++i)
    {
        own.insert (upload (home, "solver").body.substr (7));
        others.insert (upload (elsewhere, "other").body.substr (7));
    }
    // Two of the other's Tris solved, one left; the shared guest logged in from the same address changes nothing.
    auto left = others.begin();
    // Each guess moves the iterator on, so after two correct ones it points at the single creation
    // by "other" that "solver" has not solved.
    ASSERT_EQ (guess (home, "solver", *left++, "apple").body, "succes\n1");
    ASSERT_EQ (guess (home, "solver", *left++, "apple").body, "succes\n1");
    ASSERT_EQ (logIn (home, "Anonymous", server.settings.guestPassword).body, "succes");
    // A different address from the game client's, so on the web the player must be recognised by
    // their session.
    WebBrowser web (server, "127.0.0.9");
    web.get ("/login");
    ASSERT_EQ (web.post ("/login", { { "username", "solver" }, { "password", "secret" } }).status, 303);

    std::set<std::string> offered, played;
    // One draw could be right by chance. The sets merge equal answers, so after thirty draws a set
    // with exactly one element shows that none of the other five creations was offered.
    for (int i = 0; i < 30; ++i)
    {
        offered.insert (line (home.post ("GetSomethingToGuess.php").body, 1));
        played.insert (header (web.get ("/play"), "location"));
    }
    EXPECT_EQ (offered, std::set<std::string> { *left });
    EXPECT_EQ (played, std::set<std::string> { "/guess/" + *left });

    // Once everything left was made or solved by them, they still get a Tri.
    ASSERT_EQ (guess (home, "solver", *left, "apple").body, "succes\n1");
    EXPECT_EQ (home.post ("GetSomethingToGuess.php").body.rfind ("succes\n", 0), 0u);
    EXPECT_EQ (header (web.get ("/play"), "location").rfind ("/guess/", 0), 0u);
}

//==============================================================================
namespace
{
    /** A browser logged in on the web with a new account of its own. */
    void signUp (WebBrowser& b, const std::string& name)
    {
        // ASSERT_EQ returns from the function it stands in, so this helper must return void, and a
        // failure here does not stop the calling test.
        b.get ("/signup");
        ASSERT_EQ (b.post ("/signup", { { "username", name }, { "password", "secret" } }).status, 303) << name;
    }

    /** Reports `path` from a browser that already holds a cookie; the answer's status. */
    long reportWith (WebBrowser& b, const std::string& path)
    {
        // Unlike reportFrom, this uses the caller's browser, so its login cookie and extra headers
        // go with both the GET and the post.
        b.get (path);
        return b.post (path, { { "reason", "spam" } }).status;
    }
}

TEST (Reports, ANetworkCountsOnceWhateverAccountsItUsesAndAnonymousNetworksStillHide)
{
    auto settings = reportSettings();
    settings.set ("trustedProxies", "127.0.0.3");
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "maker");
    createAccount (c, "guesser");
    const auto tri = upload (c, "maker").body.substr (7);
    const auto report = "/report/creation/" + tri;
    const auto everywhere = placesShowing (server, tri);
    ASSERT_EQ (everywhere.size(), 8u);

    // Three fresh accounts from one address: one network, one reporter.
    for (const auto* name : { "sock one", "sock two", "sock three" })
    {
        WebBrowser sock (server, "127.0.0.2");
        signUp (sock, name);
        EXPECT_EQ (reportWith (sock, report), 200) << name;
    }
    EXPECT_EQ (server.count ("reports"), 1);
    EXPECT_EQ (placesShowing (server, tri), everywhere);

    // Three /64s of one /56 behind the trusted proxy, without accounts: one network too.
    for (const auto* address : { "2001:db8:1:100::1", "2001:db8:1:1a0::77", "2001:db8:1:1ff:ffff::9" })
    {
        // A /56 covers the first three groups and the upper half of the fourth. 0100, 01a0 and
        // 01ff all have 01 there, so the three visitors are one network; 0200 below differs in
        // that half and is a new one.
        WebBrowser visitor (server, "127.0.0.3");
        visitor.headers.push_back (std::string ("X-Forwarded-For: ") + address);
        EXPECT_EQ (reportWith (visitor, report), 200) << address;
    }
    EXPECT_EQ (server.count ("reports"), 2);
    EXPECT_EQ (placesShowing (server, tri), everywhere);

    // The next /56 is another customer: with it three networks have reported, and the Tri leaves the game.
    WebBrowser next (server, "127.0.0.3");
    next.headers.push_back ("X-Forwarded-For: 2001:db8:1:200::1");
    EXPECT_EQ (reportWith (next, report), 200);
    EXPECT_EQ (placesShowing (server, tri), std::vector<std::string>());

    // Anonymous reporters of three networks hide a player's Tri as before.
    const auto other = upload (c, "maker").body.substr (7);
    for (const auto* address : { "127.0.0.4", "127.0.0.5", "127.0.0.6" })
        EXPECT_EQ (reportFrom (server, address, "/report/creation/" + other).status, 200);
    EXPECT_EQ (placesShowing (server, other), std::vector<std::string>());
}

TEST (Reports, AnEstablishedAccountCountsOnceWhereverItIsAYoungOneAsItsNetwork)
{
    TestServer server (reportSettings());
    const auto c = server.client();
    createAccount (c, "maker");
    createAccount (c, "guesser");
    WebBrowser veteran (server, "127.0.0.2"), newcomer (server, "127.0.0.4");
    signUp (veteran, "veteran");
    // The order matters: "veteran" signs up before the clock moves and "newcomer" after it, so one
    // account is past the minimum age and the other is not. The extra minute keeps the veteran
    // clear of the exact limit.
    server.clock.advance (std::chrono::hours (server.settings.minReporterAgeHours) + std::chrono::minutes (1));
    signUp (newcomer, "newcomer");
    const auto tri = upload (c, "maker").body.substr (7);
    const auto report = "/report/creation/" + tri;

    struct Step
    {
        WebBrowser* browser;
        const char* from;
        std::int64_t reports;
    };
    // The same cookie from another network: a phone moving between networks.
    for (const auto& step : { Step { &veteran, "127.0.0.2", 1 }, Step { &veteran, "127.0.0.3", 1 },
                              Step { &newcomer, "127.0.0.4", 2 }, Step { &newcomer, "127.0.0.5", 3 } })
    {
        WebBrowser moved (server, step.from);
        moved.cookie = step.browser->cookie;
        EXPECT_EQ (reportWith (moved, report), 200) << step.from;
        EXPECT_EQ (server.count ("reports"), step.reports) << step.from;
    }
    EXPECT_EQ (placesShowing (server, tri), std::vector<std::string>());

    // An account is held to the quota wherever it reports from, as a network is.
    auto limited = reportSettings();
    limited.maxReportsPerAddressPerHour = 2;
    TestServer quota (limited);
    const auto q = quota.client();
    createAccount (q, "maker");
    std::vector<std::string> tris;
    for (int i = 0; i < 3; ++i)
        tris.push_back (upload (q, "maker").body.substr (7));
    WebBrowser roaming (quota, "127.0.0.2");
    signUp (roaming, "roaming");
    for (int i = 0; i < 3; ++i)
    {
        WebBrowser moved (quota, "127.0.0." + std::to_string (10 + i));
        moved.cookie = roaming.cookie;
        EXPECT_EQ (reportWith (moved, "/report/creation/" + tris[(size_t) i]), i < 2 ? 200 : 429) << i;
    }
}

TEST (Reports, NeverHideTheHouseAccountsTrisOrNameButAnOperatorStillCan)
{
    auto settings = reportSettings();
    settings.starterPack = KALMORA_STARTER_PACK;
    TestServer server (settings);
    AdminCommand admin (server);
    // Nothing has been uploaded, so the lowest id belongs to the starter pack.
    const auto starter = server.database.query ("SELECT min(id) FROM creations");
    for (const auto* address : { "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5" })
    {
        EXPECT_EQ (reportFrom (server, address, "/report/creation/" + starter).status, 200) << address;
        EXPECT_EQ (reportFrom (server, address, "/report/player/Kalmora").status, 200) << address;
    }
    // Four addresses reported two targets each. That is one more than hides an ordinary creation
    // or name, and the reports are stored all the same.
    EXPECT_EQ (server.count ("reports"), 8);
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM creations WHERE hidden <> 0"), "0");
    EXPECT_EQ (server.database.query ("SELECT name_under_review FROM users WHERE name = 'Kalmora'"), "0");
    WebBrowser b (server, "127.0.0.99");
    EXPECT_EQ (b.get ("/guess/" + starter).status, 200);
    EXPECT_TRUE (holds (b.get ("/guess/" + starter).body, "by Kalmora"));
    // They wait for the operator, who may hide it.
    ASSERT_EQ (admin ({ "reports" }), 0);
    EXPECT_TRUE (std::regex_search (admin.output, std::regex ("creation +" + starter + " .* 4 .* no\n"))) << admin.output;
    EXPECT_TRUE (std::regex_search (admin.output, std::regex ("player +Kalmora +4 .* no\n"))) << admin.output;
    ASSERT_EQ (admin ({ "review", "creation", starter, "--hide" }), 0) << admin.errors;
    EXPECT_EQ (b.get ("/guess/" + starter).status, 404);
}

TEST (Reports, WhoReportedIsKeyedWithASecretOutsideTheDatabase)
{
    TestServer server (reportSettings());
    const auto c = server.client();
    createAccount (c, "maker");
    const auto tri = upload (c, "maker").body.substr (7);
    WebBrowser player (server, "127.0.0.2");
    signUp (player, "player");
    // The account has to be old enough to be counted as itself; otherwise its report would be
    // stored under its network and the number of distinct values below would be smaller.
    server.clock.advance (std::chrono::hours (25));
    EXPECT_EQ (reportWith (player, "/report/creation/" + tri), 200);
    EXPECT_EQ (reportFrom (server, "127.0.0.3", "/report/creation/" + tri).status, 200);

    // The key is a file of the server's user alone, beside the database and not in it.
    const auto keyFile = server.settings.effectiveSecretFile();
    struct stat st {};
    ASSERT_EQ (::stat (keyFile.c_str(), &st), 0) << keyFile;
    // The mask drops the file type bits from st_mode and leaves the permissions: read and write
    // for the owner, nothing for anyone else.
    EXPECT_EQ (st.st_mode & 0777, 0600u);
    std::string key;
    // Extraction stops at white space, so a line end after the key would not be counted in its 64
    // characters.
    std::ifstream (keyFile) >> key;
    EXPECT_EQ (key.size(), 64u);
    EXPECT_FALSE (holds (server.databaseBytes(), key));

    // Whoever holds a dump cannot try the addresses of a network and the player numbers against it.
    std::set<std::string> stored;
    for (const auto* column : { "reporter", "network" })
        for (int i = 0; i < (int) server.count ("reports"); ++i)
            stored.insert (server.database.query (std::string ("SELECT ") + column + " FROM reports ORDER BY id LIMIT 1 OFFSET "
                                                  + std::to_string (i)));
    // Two reports with two columns give four values but three distinct ones: the visitor without
    // an account has the same value as reporter and network, while the player's account and
    // network differ.
    EXPECT_EQ (stored.size(), 3u);
    for (int i = 0; i < 256; ++i)
        for (const auto& who : { "address:127.0.0." + std::to_string (i), "player:" + std::to_string (i) })
        {
            // The candidates are tried as a plain digest and as a digest of the digest, so a match
            // would mean that the stored value can be computed without the key.
            EXPECT_EQ (stored.count (Digest::hex (who)), 0u) << who;
            EXPECT_EQ (stored.count (Digest::hex (Digest::hex (who))), 0u) << who;
        }
    // With the key they are what the server says.
    const auto secret = SiteSecret::load (keyFile);
    // The stored value is a keyed hash over the plain digest of the address, not over the address
    // itself. That lets the older row below be converted from the digest it already holds.
    EXPECT_EQ (stored.count (secret.hash ("reporter", Digest::hex ("address:127.0.0.3"))), 1u);

    // A report written before reporters were keyed is keyed at the next start, and still counts for its reporter.
    const auto other = upload (c, "maker").body.substr (7);
    // Imitates an older row: the reporter is the unkeyed digest and the network is left out, so it
    // is NULL until the restart fills it in.
    server.execute ("INSERT INTO reports (target_kind, target_id, reporter, reason, at) VALUES ('creation', " + other + ", '"
                    + Digest::hex ("address:127.0.0.4") + "', 'spam', 1)");
    server.stop();
    server.start();
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM reports WHERE network IS NULL"), "0");
    EXPECT_EQ (server.database.query ("SELECT reporter FROM reports WHERE target_id = " + other),
               secret.hash ("reporter", Digest::hex ("address:127.0.0.4")));
    EXPECT_EQ (reportFrom (server, "127.0.0.4", "/report/creation/" + other).status, 200);
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM reports WHERE target_id = " + other), "1");
    // Every start reads the same key.
    std::string again;
    std::ifstream (keyFile) >> again;
    EXPECT_EQ (again, key);
}

} // namespace kalmora::server
