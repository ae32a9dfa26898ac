#include "TestServer.h"
#include "WebBrowser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace kalmora::server
{

namespace
{
    Settings pickSettings()
    {
        auto s = TestServer::defaults();
        s.maxAccountsPerAddressPerHour = 0;
        return s;
    }

    std::string idOf (const TestServer& server, const std::string& name)
    {
        return server.database.query ("SELECT id FROM users WHERE name = '" + name + "'");
    }

    /** Stores `count` creations of the player at once, counted as uploads count them; their numbers. */
    std::set<std::string> make (const TestServer& server, const std::string& name, int count)
    {
        const auto user = idOf (server, name);
        const auto before = server.database.query ("SELECT coalesce(max(id), 0) FROM creations");
        server.execute ("WITH RECURSIVE n (i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string (count) + ") "
                        "INSERT INTO creations (user_id, subject_id, data, created_at) SELECT " + user + ", 1, '" + sampleTri() + "', 0 FROM n");
        server.execute ("UPDATE users SET tri_created = tri_created + " + std::to_string (count) + " WHERE id = " + user);
        std::set<std::string> made;
        for (auto id = std::stoll (before) + 1; id <= std::stoll (before) + count; ++id)
            made.insert (std::to_string (id));
        return made;
    }

    /** Records that the player solved the creations, as a right guess does. */
    void solve (const TestServer& server, const std::string& name, const std::set<std::string>& creations)
    {
        for (const auto& id : creations)
        {
            server.execute ("INSERT INTO solves (user_id, creation_id) VALUES (" + idOf (server, name) + ", " + id + ")");
            server.execute ("UPDATE creations SET solve_count = solve_count + 1 WHERE id = " + id);
        }
    }
}

//==============================================================================
TEST (Picks, TheFewTrisOfOthersAreFoundBesideThousandsMadeFromTheAddress)
{
    // As the starter pack beside players who uploaded from one address, and the same with the others' Tris last.
    for (const bool othersFirst : { true, false })
    {
        TestServer server (pickSettings());
        const auto home = server.client ("127.0.0.2");
        for (const auto* name : { "maker", "friend" })
            createAccount (home, name);
        createAccount (server.client ("127.0.0.3"), "other");
        std::set<std::string> others;
        if (othersFirst)
            others = make (server, "other", 5);
        make (server, "maker", 1500);
        make (server, "friend", 500);
        if (! othersFirst)
            others = make (server, "other", 5);

        std::set<std::string> offered;
        for (int i = 0; i < 40; ++i)
            offered.insert (line (home.post ("GetSomethingToGuess.php").body, 1));
        EXPECT_TRUE (std::includes (others.begin(), others.end(), offered.begin(), offered.end())) << othersFirst;
        // Not the same one every time: where little is left, it is drawn among what is.
        EXPECT_GT (offered.size(), 1u) << othersFirst;
    }
}

TEST (Picks, APlayerWhoSolvedNearlyEverythingIsOfferedWhatIsLeftAndNeverTheirOwn)
{
    TestServer server (pickSettings());
    createAccount (server.client ("127.0.0.2"), "solver");
    createAccount (server.client ("127.0.0.3"), "other");
    make (server, "solver", 800);
    auto others = make (server, "other", 60);
    const auto left = *others.rbegin();
    others.erase (left);
    solve (server, "solver", others);

    WebBrowser web (server, "127.0.0.9");
    web.get ("/login");
    ASSERT_EQ (web.post ("/login", { { "username", "solver" }, { "password", "secret" } }).status, 303);
    const auto desktop = server.client ("127.0.0.2");
    for (int i = 0; i < 20; ++i)
    {
        EXPECT_EQ (header (web.get ("/play"), "location"), "/guess/" + left);
        EXPECT_EQ (line (desktop.post ("GetSomethingToGuess.php").body, 1), left);
    }

    // All solved: a solved one then, never the player's own on the web.
    solve (server, "solver", { left });
    others.insert (left);
    for (int i = 0; i < 20; ++i)
    {
        const auto played = header (web.get ("/play"), "location");
        ASSERT_EQ (played.rfind ("/guess/", 0), 0u) << played;
        EXPECT_EQ (others.count (played.substr (7)), 1u) << played;
        EXPECT_EQ (line (desktop.post ("GetSomethingToGuess.php").body, 0), "succes");
    }
}

} // namespace kalmora::server
