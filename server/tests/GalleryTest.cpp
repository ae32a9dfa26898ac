/*
 * Plays scripted games against a running TestServer and checks what its pages, pictures and
 * database tables then show. A typical test uploads creations, solves them from other accounts,
 * then fetches pages with get and searches the HTML for exact fragments. The helpers check the
 * server's answer to each upload and solve, so a broken setup shows at the step that failed.
 * Leaderboard times come from server.clock, which the tests move by hand, and a solve is matched
 * with a hand-out through the address of the client.
 */
#include "ServerProcess.h"
#include "SubjectsFile.h"
#include "TestServer.h"

#include "server/admin/AdminTool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kalmora::server
{

namespace
{
    /** Settings with quotas off: a scripted game makes many moves in a moment. */
    Settings gameSettings (Settings s = TestServer::defaults())
    {
        // Zero stands for no limit. The paging test alone makes 30 uploads and 30 guesses without
        // moving the clock.
        s.maxAccountsPerAddressPerHour = 0;
        s.maxUploadsPerPlayerPerHour = 0;
        s.maxGuessesPerPlayerPerMinute = 0;
        return s;
    }

    /** The number of a creation stored for the test. */
    std::string uploaded (const HttpClient& c, const std::string& name, const std::string& subject, const std::string& data)
    {
        const auto a = upload (c, name, data, subject);
        // The answer is "succes", with one s at the end, a newline and the number, so the number
        // starts at offset 7: "succes\n12" gives "12". A failed EXPECT does not end the function,
        // and substr throws if the body is shorter than 7 characters.
        EXPECT_EQ (a.body.rfind ("succes\n", 0), 0u) << a.body;
        return a.body.substr (7);
    }

    // The seconds are the time the client claims, sent along with the guess; the 1 expected after
    // the newline is the verdict for a right word.
    void solve (const HttpClient& c, const std::string& name, const std::string& tri, const std::string& word, int seconds)
    {
        EXPECT_EQ (guess (c, name, tri, word, seconds).body, "succes\n1") << name << " on " << tri;
    }

    /** A solve the leaderboards rank: handed out to the player's address, then solved `seconds` later by the server's
        clock (the client claims no time at all). */
    void rankedSolve (TestServer& server, const HttpClient& c, const std::string& name, const std::string& tri,
                      const std::string& word, int seconds)
    {
        // The order matters: the hand-out is made before the clock moves and the guess comes
        // after, so the server measures `seconds` between them. The client needs the address the
        // hand-out is meant for, and its player must already have an account.
        handOut (c, tri);
        server.clock.advance (std::chrono::seconds (seconds));
        solve (c, name, tri, word, 0);
    }

    // The path goes without its leading slash, so an empty one is the gallery itself and "?page=2"
    // its second page.
    HttpClient::Answer get (const TestServer& server, const std::string& path, std::vector<std::string> headers = {})
    {
        return server.rootClient().withHeaders (std::move (headers)).postRaw (path, "", "GET");
    }

    bool holds (const std::string& text, const std::string& part) { return text.find (part) != std::string::npos; }

    // After the leading 1 come two triangles of nine numbers each. The picture test relies on this
    // and counts exactly two polygons in the SVG.
    const std::string twoTriangles = "[1, [0, 0, 1, 0, 0, 1, 12, 34, 56], [1, 0, 1, 1, 0, 1, 200, 100, 50]]";
}

//==============================================================================
TEST (Gallery, ACreationShowsOnceEnoughOthersSolvedItAndNotBefore)
{
    // The server takes its subjects from this file, so it is set up first. Subjects are numbered
    // from 1 in the order given: an upload under "1" is a zeppelin.
    SubjectsFile subjects ({ "zeppelin", "lighthouse" });
    TestServer server (gameSettings (subjects.settings()));
    const auto c = server.client();
    createAccount (c, "maker");
    const auto tri = uploaded (c, "maker", "1", twoTriangles);
    // The creator's own right guess never counts.
    solve (c, "maker", tri, "zeppelin", 5);
    // Each round looks first and solves afterwards, so the pages are checked after 0, 1 and 2
    // solves by others, and the third solve reveals the creation. The claimed times of 10, 20 and
    // 30 s average 20 s, the figure expected below; with the maker's own 5 s counted it would be
    // about 16 s.
    for (int i = 1; i <= 3; ++i)
    {
        const auto gallery = get (server, "");
        const auto page = get (server, "creation/" + tri);
        EXPECT_FALSE (holds (gallery.body, "zeppelin")) << "after " << i - 1 << " solves";
        EXPECT_EQ (page.status, 404);
        EXPECT_FALSE (holds (page.body, "zeppelin"));
        EXPECT_EQ (get (server, "creation/" + tri + ".png").status, 404);
        createAccount (c, "solver " + std::to_string (i));
        solve (c, "solver " + std::to_string (i), tri, "zeppelin", 10 * i);
    }
    const auto gallery = get (server, "");
    EXPECT_EQ (gallery.status, 200);
    EXPECT_TRUE (holds (gallery.body, "<strong>zeppelin</strong> by <a href=\"/player/maker\">maker</a>")) << gallery.body;
    EXPECT_TRUE (holds (gallery.body, "solved by 3, on average in 20 s"));

    const auto page = get (server, "creation/" + tri);
    EXPECT_EQ (page.status, 200);
    EXPECT_TRUE (holds (page.body, "<meta property=\"og:image\" content=\"/creation/" + tri + ".png\">")) << page.body;
    EXPECT_TRUE (holds (page.body, "<meta name=\"twitter:card\" content=\"summary_large_image\">"));
    EXPECT_TRUE (holds (page.body, "<meta property=\"og:title\" content=\"zeppelin by maker\">"));

    // The creator's page: their figures and what of theirs is revealed; a name nobody has is not found.
    const auto player = get (server, "player/maker");
    EXPECT_EQ (player.status, 200);
    // Three and not four, as the maker's own solve is left out of this figure too.
    EXPECT_TRUE (holds (player.body, "<tr><td>Solved by others</td><td class=\"n\">3</td></tr>")) << player.body;
    EXPECT_TRUE (holds (player.body, "<strong>zeppelin</strong> by <a href=\"/player/maker\">maker</a>")) << player.body;
    EXPECT_EQ (get (server, "player/nobody").status, 404);
}

TEST (Gallery, HiddenSuspendedAndUnknownCreationsAreNotFoundAndTellNothing)
{
    SubjectsFile subjects ({ "zeppelin", "lighthouse", "marmalade" });
    auto settings = gameSettings (subjects.settings());
    // A single solve reveals a creation here. Both are solved below, so the later 404 answers come
    // from hiding and suspending and not from a lack of solves.
    settings.gallerySolvesToReveal = 1;
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "one");
    createAccount (c, "two");
    const auto hidden = uploaded (c, "one", "1", twoTriangles);
    const auto suspended = uploaded (c, "two", "2", twoTriangles);
    solve (c, "two", hidden, "zeppelin", 3);
    solve (c, "one", suspended, "lighthouse", 3);
    // Shows that the creation was public before it is hidden; otherwise a 404 afterwards would
    // prove nothing.
    ASSERT_EQ (get (server, "creation/" + hidden).status, 200);
    // As a moderator does it.
    const auto config = writePrivateConfig (server.database.folder(), "database = " + server.database.url() + "\n");
    // The tool works on the database of the server that is still running, so the pages have to
    // follow both changes without a restart.
    std::ostringstream out, err;
    ASSERT_EQ (AdminTool::run ({ "--config", config, "hide-creation", hidden }, out, err, "mod"), 0) << err.str();
    ASSERT_EQ (AdminTool::run ({ "--config", config, "suspend", "two" }, out, err, "mod"), 0) << err.str();

    // Besides the two creations taken away, the list holds numbers that were never given out,
    // malformed ones such as 1x, a suspended and an unknown player, a page past the end and a page
    // that is no number. All answer 404, and none may name a subject.
    for (const auto& path : { "creation/" + hidden, "creation/" + hidden + ".svg", "creation/" + suspended,
                              "creation/" + suspended + ".png", std::string ("creation/999"), std::string ("creation/0"),
                              std::string ("creation/abc"), std::string ("creation/1x.png"), std::string ("player/two"),
                              std::string ("player/nobody"), std::string ("?page=2"), std::string ("?page=x") })
    {
        const auto a = get (server, path);
        EXPECT_EQ (a.status, 404) << path;
        for (const auto* word : { "zeppelin", "lighthouse", "marmalade" })
            EXPECT_FALSE (holds (a.body, word)) << path;
    }
    // The shared pages have to drop them as well. The angle brackets in ">two<" match a whole link
    // text, so the letters inside some other word do not count.
    EXPECT_FALSE (holds (get (server, "").body, "zeppelin"));
    EXPECT_FALSE (holds (get (server, "players").body, ">two<"));
}

TEST (Gallery, PagesHoldTwentyFourNewestFirst)
{
    auto settings = gameSettings();
    settings.gallerySolvesToReveal = 1;
    TestServer server (settings);
    const auto c = server.client();
    createAccount (c, "prolific");
    createAccount (c, "reader");
    std::vector<std::string> ids;
    // The list grows oldest first while the gallery shows newest first. With 24 on a page, the
    // first page holds ids[29] down to ids[6] and the second ids[5] down to ids[0], so the checks
    // below stand on both sides of that border. Each creation needs its one solve to be listed at
    // all.
    for (int i = 0; i < 30; ++i)
    {
        ids.push_back (uploaded (c, "prolific", "1", twoTriangles));
        solve (c, "reader", ids.back(), "apple", 4);
    }
    const auto first = get (server, "").body;
    const auto second = get (server, "?page=2").body;
    // The closing quote belongs to the search: without it, creation 3 would also be found in the
    // link to creation 30.
    EXPECT_TRUE (holds (first, "href=\"/creation/" + ids[29] + "\""));
    EXPECT_TRUE (holds (first, "href=\"/creation/" + ids[6] + "\""));
    EXPECT_FALSE (holds (first, "href=\"/creation/" + ids[5] + "\""));
    EXPECT_TRUE (holds (first, "<a href=\"/?page=2\">Older"));
    EXPECT_TRUE (holds (second, "href=\"/creation/" + ids[5] + "\""));
    EXPECT_TRUE (holds (second, "href=\"/creation/" + ids[0] + "\""));
    EXPECT_TRUE (holds (second, "<a href=\"/\">&larr; Newer</a>"));
    EXPECT_FALSE (holds (second, "Older"));
    // Thirty creations fill two pages, with 24 and 6, so the third is not found rather than shown
    // empty.
    EXPECT_EQ (get (server, "?page=3").status, 404);
}

TEST (Gallery, LeaderboardsAndPlayerPagesFollowTheGame)
{
    auto settings = gameSettings();
    settings.gallerySolvesToReveal = 1;
    TestServer server (settings);
    const auto c = server.client();
    for (const auto* name : { "ann", "ben", "cat" })
        createAccount (c, name);
    const auto a1 = uploaded (c, "ann", "1", twoTriangles);
    const auto a2 = uploaded (c, "ann", "2", twoTriangles);
    const auto b1 = uploaded (c, "ben", "3", twoTriangles);
    // Both players are handed the same creation, so each gets an address of their own; a solve is
    // then timed from that player's hand-out and not from the other's.
    const auto ben = server.client ("127.0.0.2"), cat = server.client ("127.0.0.3");
    ASSERT_EQ (logIn (ben, "ben", "secret").body, "succes");
    ASSERT_EQ (logIn (cat, "cat", "secret").body, "succes");
    // The clock only moves forward, yet each solve is timed from its own hand-out. Ben ends with
    // one solve of 30 s, cat with three that average (10 + 20 + 30) / 3 = 20 s. Two solves of a1
    // and one of a2 give ann three as a creator, and b1 gives ben one.
    rankedSolve (server, ben, "ben", a1, "apple", 30);
    rankedSolve (server, cat, "cat", a1, "apple", 10);
    rankedSolve (server, cat, "cat", a2, "banana", 20);
    rankedSolve (server, cat, "cat", b1, "cherry", 30);

    const auto players = get (server, "players").body;
    // Creators: ann (3 solves by others) before ben (1); guessers: cat (3) before ben (1).
    EXPECT_LT (players.find (">ann<"), players.find (">ben<"));
    // Cutting the page at a heading drops the boards above it, so names that also stand on those
    // do not disturb the search. If the heading is missing, substr throws and the test fails.
    const auto guessers = players.substr (players.find ("Guessers, by Tris solved"));
    EXPECT_LT (guessers.find (">cat<"), guessers.find (">ben<"));
    EXPECT_TRUE (holds (guessers, ">cat</a></td><td class=\"n\">3</td><td class=\"n\">20 s</td>")) << guessers;
    // Only cat solved at least three: the fastest board holds cat alone.
    const auto fastest = players.substr (players.find ("Fastest guessers"));
    EXPECT_TRUE (holds (fastest, ">cat<"));
    EXPECT_FALSE (holds (fastest, ">ben<"));

    const auto ann = get (server, "player/ann");
    EXPECT_EQ (ann.status, 200);
    EXPECT_TRUE (holds (ann.body, "href=\"/creation/" + a1 + "\""));
    EXPECT_TRUE (holds (ann.body, "href=\"/creation/" + a2 + "\""));
    // Ben's creation is revealed as well, by cat's solve, but does not belong on ann's page.
    EXPECT_FALSE (holds (ann.body, "href=\"/creation/" + b1 + "\""));
    EXPECT_TRUE (holds (ann.body, "<tr><td>Solved by others</td><td class=\"n\">3</td></tr>"));
}

TEST (Gallery, AHandOutOutlivesTheProcessThatMadeIt)
{
    TestServer server (gameSettings());
    const auto c = server.client();
    createAccount (c, "ann");
    const auto tri = uploaded (c, "ann", "1", twoTriangles);
    const auto other = uploaded (c, "ann", "2", twoTriangles);
    const auto ben = server.client ("127.0.0.2");
    createAccount (ben, "ben");
    // Ben's address is handed both creations, the third address at least the first. That makes two
    // networks with a row for the first creation.
    handOut (ben, tri);
    handOut (ben, other);
    handOut (server.client ("127.0.0.3"), tri);
    // Written together when the server stops if not before, each network's in places of its own; the next
    // process times the solve from the table.
    server.stop();
    EXPECT_EQ (server.database.query ("SELECT count(*) FROM handouts WHERE creation_id = " + tri), "2");
    // Any network that was handed the second was handed the first as well (the third network's picks may meet it).
    EXPECT_EQ (server.database.query ("SELECT count(*) || ' ' || count(DISTINCT slot) FROM handouts WHERE network = "
                                      "(SELECT network FROM handouts WHERE creation_id = " + other + " LIMIT 1)"), "2 2");
    // The clock moves only after the restart and the client claims 0 s, so the 25 s can only be
    // measured from the stored hand-out. A fresh client with ben's address is enough: the address
    // links the solve to the hand-out, not the client object.
    server.start();
    server.clock.advance (std::chrono::seconds (25));
    solve (server.client ("127.0.0.2"), "ben", tri, "apple", 0);
    EXPECT_EQ (server.database.query ("SELECT ranked_solves || ' ' || ranked_seconds FROM users WHERE name = 'ben'"), "1 25");
}

TEST (Gallery, SolvesTheServerNeverTimedAndTheSharedGuestsAreOnNoBoard)
{
    TestServer server (gameSettings());
    const auto c = server.client();
    for (const auto* name : { "ann", "quick", "fair" })
        createAccount (c, name);
    std::vector<std::string> tris;
    for (const auto* word : { "1", "2", "3" })
        tris.push_back (uploaded (c, "ann", word, twoTriangles));
    // With an address for each player, quick cannot be matched with a Tri that was handed out to
    // the guest or to fair.
    const auto quick = server.client ("127.0.0.2"), fair = server.client ("127.0.0.3"), guest = server.client ("127.0.0.4");
    ASSERT_EQ (logIn (quick, "quick", "secret").body, "succes");
    ASSERT_EQ (logIn (fair, "fair", "secret").body, "succes");
    ASSERT_EQ (logIn (guest, "Anonymous", server.settings.guestPassword).body, "succes");
    const std::vector<std::string> words { "apple", "banana", "cherry" };
    // All three solve each Tri, which meets the three solves the fastest board asks for. The guest
    // takes 1 s each time and would lead that board if the shared account were ranked. Fair takes
    // 40 s each time, hence the average of 40 s.
    for (size_t i = 0; i < tris.size(); ++i)
    {
        // Claimed 0 s, never handed out: solved, but ranked nowhere.
        solve (quick, "quick", tris[i], words[i], 0);
        rankedSolve (server, guest, "Anonymous", tris[i], words[i], 1);
        rankedSolve (server, fair, "fair", tris[i], words[i], 40);
    }
    const auto players = get (server, "players").body;
    const auto guessers = players.substr (players.find ("Guessers, by Tris solved"));
    EXPECT_TRUE (holds (guessers, ">fair</a></td><td class=\"n\">3</td><td class=\"n\">40 s</td>")) << guessers;
    EXPECT_FALSE (holds (players, ">quick<"));
    EXPECT_FALSE (holds (players, ">Anonymous<"));
    // The player's own statistics keep what was solved.
    EXPECT_TRUE (holds (quick.post ("GetGuessStats.php", { { "username", "quick" } }).body, "Solved: 3"));
}

TEST (Gallery, NamesAndSubjectsAreEscapedAndTheHeadersGuardThePages)
{
    SubjectsFile subjects ({ "fish & \"chips\" <b>" });
    auto settings = gameSettings (subjects.settings());
    settings.gallerySolvesToReveal = 1;
    TestServer server (settings);
    const auto c = server.client();
    // The name is a complete HTML tag and the subject holds quotes, an ampersand and a tag, so a
    // page that printed either one unescaped would contain real markup.
    const std::string hostile = "<img src=x onerror=alert(1)>";
    createAccount (c, hostile);
    createAccount (c, "solver");
    const auto tri = uploaded (c, hostile, "1", twoTriangles);
    // This one solve also reveals the creation, which puts the creator's name on the gallery and
    // the creation's page.
    rankedSolve (server, c, "solver", tri, "fish & \"chips\" <b>", 6);

    // Each of these pages shows the creator's name, so each must hold its escaped form. The last
    // path is that name with its special characters percent-encoded.
    for (const auto& path : { std::string(), "creation/" + tri, std::string ("players"),
                              std::string ("player/%3Cimg%20src%3Dx%20onerror%3Dalert%281%29%3E") })
    {
        const auto a = get (server, path);
        EXPECT_EQ (a.status, 200) << path;
        EXPECT_FALSE (holds (a.body, "<img src=x")) << path;
        EXPECT_FALSE (holds (a.body, "<b>")) << path;
        EXPECT_TRUE (holds (a.body, "&lt;img src=x onerror=alert(1)&gt;")) << path;
    }
    EXPECT_TRUE (holds (get (server, "").body, "fish &amp; &quot;chips&quot; &lt;b&gt;"));

    // Pages and pictures carry the policy; pictures can be cached and revalidated.
    for (const auto& path : { std::string(), "creation/" + tri, std::string ("players"), "creation/" + tri + ".svg",
                              "creation/" + tri + ".png", std::string ("creation/999") })
    {
        // The answer is not const because its headers are read with operator[]. The list includes
        // creation/999, so a not-found answer has to carry both headers too.
        auto a = get (server, path);
        EXPECT_EQ (a.headers["content-security-policy"], "default-src 'none'; img-src 'self'; style-src 'self'") << path;
        EXPECT_EQ (a.headers["x-content-type-options"], "nosniff") << path;
    }
    auto png = get (server, "creation/" + tri + ".png");
    EXPECT_EQ (png.headers["content-type"], "image/png");
    // A PNG starts with a byte that is not a letter, followed by the letters PNG, hence the offset
    // of 1.
    EXPECT_EQ (png.body.substr (1, 3), "PNG");
    EXPECT_EQ (png.headers["cache-control"], "public, max-age=60");
    const auto tag = png.headers["etag"];
    EXPECT_FALSE (tag.empty());
    // Asking again must give the same bytes, since the tag stands for one exact picture.
    EXPECT_EQ (get (server, "creation/" + tri + ".png").body, png.body);
    auto svg = get (server, "creation/" + tri + ".svg");
    EXPECT_EQ (svg.headers["content-type"], "image/svg+xml");
    EXPECT_TRUE (holds (svg.body, "viewBox=\"0 0 640 480\"")) << svg.body;
    size_t polygons = 0;
    // Searching on from at + 1 steps past the match just found; from at itself the loop would
    // never end.
    for (auto at = svg.body.find ("<polygon"); at != std::string::npos; at = svg.body.find ("<polygon", at + 1))
        ++polygons;
    EXPECT_EQ (polygons, 2u);
    // Sending the tag back asks whether the picture has changed. It has not, so the answer is 304
    // without a body.
    const auto revalidated = get (server, "creation/" + tri + ".png", { "If-None-Match: " + tag });
    EXPECT_EQ (revalidated.status, 304);
    EXPECT_TRUE (revalidated.body.empty());
    EXPECT_EQ (server.rootClient().postRaw ("", "x=1").status, 405);
}

} // namespace kalmora::server
