/*
 * Plays a fixed game against a server through its public interfaces and then collects the server's
 * answers as text. The constructor creates players, uploads and guesses, then hides one creation
 * and suspends one player with the admin tool, and finally has a name reported until it is under
 * review. answers reads the state back in a fixed order, so that results from different servers or
 * moments can be compared directly.
 */
#include "ScriptedGame.h"

#include "ServerProcess.h"
#include "TestServer.h"
#include "WebBrowser.h"
#include "server/admin/AdminTool.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kalmora::server
{

namespace
{
    // Hints and tries are the same for every guess, so the scripted guesses differ only in player,
    // creation, answer and time.
    void guess (const HttpClient& game, const std::string& name, const std::string& creation, const std::string& answer,
                const std::string& seconds, const std::string& expected)
    {
        const auto verdict = game.post ("TakeAGuess.php", { { "username", name }, { "answer", answer }, { "tri", creation },
                                                            { "timespent", seconds }, { "hints", "1" }, { "tries", "2" } });
        EXPECT_EQ (verdict.body, expected) << name << " guessing " << creation;
    }
}

//==============================================================================
ScriptedGame::ScriptedGame (const HttpClient& game, const std::string& databaseUrl, const std::string& folder)
{
    // Names and passwords include accents, a symbol, an underscore and apostrophes, so escaping
    // and encoding are exercised along the whole way.
    players = { { "ada", "ada's secret" }, { "Zoë ☂", "zoë's secret" }, { "kai_2", "kai's secret" }, { "dora", "dora's secret" } };
    for (const auto& [name, password] : players)
        createAccount (game, name, password);

    // Subjects 1 and 2 are "apple" and "banana" in the shipped list.
    const std::vector<std::pair<std::string, std::string>> uploads { { "ada", "1" }, { "ada", "2" }, { "Zoë ☂", "1" }, { "kai_2", "2" },
                                                                      { "dora", "1" } };
    // Ids are stored in upload order, and the guesses below rely on it: creations[0], [2] and [4]
    // are "apple", [1] and [3] are "banana".
    for (const auto& [name, subject] : uploads)
    {
        const auto up = game.post ("UploadTri.php", { { "username", name }, { "answer", subject }, { "data", sampleTri() } });
        EXPECT_EQ (line (up.body, 0), "succes") << up.body;
        creations.push_back (line (up.body, 1));
    }

    guess (game, "Zoë ☂", creations[0], "apple", "7", "succes\n1");
    guess (game, "kai_2", creations[0], "pear", "3", "succes\n0");
    // Case and surrounding spaces do not matter in an answer, and a wrong guess does not prevent a
    // later right one.
    guess (game, "kai_2", creations[0], " Apple ", "12", "succes\n1");
    guess (game, "dora", creations[2], "APPLE", "30", "succes\n1");
    guess (game, "ada", creations[2], "quote \" backslash \\ tab \t new\nline é", "5", "succes\n0");
    guess (game, "ada", creations[3], "banana", "9", "succes\n1");
    guess (game, "dora", creations[3], "banana", "100000", "succes\n1");
    guess (game, "kai_2", creations[4], "apple", "4", "succes\n1");

    hiddenCreation = creations[1];
    suspendedPlayer = "dora";
    // The admin tool works on the database directly, so its configuration must name the one the
    // server uses.
    const auto config = writePrivateConfig (folder, "database = " + databaseUrl + "\n");
    for (const std::vector<std::string>& command : { std::vector<std::string> { "hide-creation", hiddenCreation },
                                                     std::vector<std::string> { "suspend", suspendedPlayer } })
    {
        std::vector<std::string> args { "--config", config };
        args.insert (args.end(), command.begin(), command.end());
        std::ostringstream out, err;
        EXPECT_EQ (AdminTool::run (args, out, err, "mod"), 0) << err.str();
    }

    // Three visitors report a name, which the public pages then replace; one of them reports a creation too.
    nameUnderReview = "kai_2";
    const auto root = game.url().substr (0, game.url().find ("Kalmora/"));
    for (const auto* address : { "127.0.0.2", "127.0.0.3", "127.0.0.4" })
    {
        WebBrowser visitor (root, root.substr (0, root.size() - 1), address);
        for (const auto& path : { "/report/player/" + nameUnderReview, "/report/creation/" + creations[0] })
        {
            visitor.get (path);
            EXPECT_EQ (visitor.post (path, { { "reason", "spam" } }).status, 200) << path;
            if (std::string (address) != "127.0.0.2")
                break;
        }
    }
}

std::vector<std::string> ScriptedGame::answers (const HttpClient& game, const HttpClient& root) const
{
    std::vector<std::string> all;
    const auto add = [&] (const std::string& what, const HttpClient::Answer& a) {
        // The status is recorded with the body, so a page that is refused, such as the hidden
        // creation's, is part of the comparison too.
        all.push_back (what + " -> " + std::to_string (a.status) + "\n" + a.body);
    };
    for (const auto& [name, password] : players)
    {
        add ("GetTriStats " + name, game.post ("GetTriStats.php", { { "username", name } }));
        add ("GetGuessStats " + name, game.post ("GetGuessStats.php", { { "username", name } }));
    }
    std::vector<std::string> pages { "", "?page=2", "players" };
    // encode writes name=value pairs; with an empty field name the result starts with "=", which
    // substr removes to leave just the encoded player name.
    for (const auto& [name, password] : players)
        pages.push_back ("player/" + HttpClient::encode ({ { "", name } }).substr (1));
    for (const auto& id : creations)
        for (const char* suffix : { "", ".svg" })
            pages.push_back ("creation/" + id + suffix);
    for (const auto& page : pages)
        add ("GET /" + page, root.postRaw (page, "", "GET"));
    return all;
}

} // namespace kalmora::server
