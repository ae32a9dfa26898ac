#include "server/http/Routes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kalmora::server
{

TEST (Routes, EachPathFindsItsRouteAndPartAndEverythingElseIsUnknown)
{
    using Id = Routes::Id;
    using Part = Routes::Part;
    const struct { const char* path; Id id; Part part; const char* label; } cases[] = {
        { "/Kalmora/VersionCheck.php", Id::versionCheck, Part::game, "VersionCheck.php" },
        { "/Kalmora/TakeAGuess.php", Id::takeAGuess, Part::game, "TakeAGuess.php" },
        { "/Kalmora/TakeAGuess.phpx", Id::unknownEndpoint, Part::game, "other" },
        { "/Kalmora/", Id::unknownEndpoint, Part::game, "other" },
        { "/Kalmora", Id::unknown, Part::game, "other" },
        { "/healthz", Id::health, Part::health, "healthz" },
        { "/healthz/", Id::unknown, Part::game, "other" },
        { "/", Id::galleryPage, Part::gallery, "pages" },
        { "/style.css", Id::styleSheet, Part::gallery, "pages" },
        { "/players", Id::players, Part::gallery, "pages" },
        { "/player/Some%20One", Id::player, Part::gallery, "pages" },
        { "/creation/12.png", Id::creation, Part::gallery, "pages" },
        { "/creation/x", Id::creation, Part::gallery, "pages" },
        { "/guess/12.svg", Id::guessPicture, Part::gallery, "web" },
        { "/guess/12", Id::guessPage, Part::web, "web" },
        { "/guess/12.gif", Id::guessPage, Part::web, "web" },
        { "/login", Id::logInPage, Part::web, "web" },
        { "/signup", Id::signUpPage, Part::web, "web" },
        { "/logout", Id::logOutPage, Part::web, "web" },
        { "/me", Id::ownPage, Part::web, "web" },
        { "/play", Id::play, Part::web, "web" },
        { "/report/creation/12", Id::reportPage, Part::web, "web" },
        { "/report/player/Some%20One", Id::reportPage, Part::web, "web" },
        { "/playing", Id::unknown, Part::game, "other" },
        { "", Id::unknown, Part::game, "other" },
    };
    for (const auto& c : cases)
    {
        const auto& route = Routes::find (c.path);
        EXPECT_EQ (route.id, c.id) << c.path;
        EXPECT_EQ (route.part, c.part) << c.path;
        EXPECT_EQ (Routes::labels()[Routes::labelIndex (route)], c.label) << c.path;
    }
}

TEST (Routes, TargetsSplitAtTheFirstQuestionMarkAndNumbersAreStrict)
{
    EXPECT_EQ (Routes::split ("/?page=2").path, "/");
    EXPECT_EQ (Routes::split ("/?page=2").query, "page=2");
    EXPECT_EQ (Routes::split ("/a?b?c").query, "b?c");
    EXPECT_EQ (Routes::split ("/a").query, "");
    EXPECT_EQ (Routes::split ("/a?").path, "/a");

    const struct { const char* text; std::optional<std::int64_t> number; } cases[] = {
        { "1", 1 }, { "123456789012345678", 123456789012345678 }, { "1234567890123456789", std::nullopt },
        { "0", std::nullopt }, { "-3", std::nullopt }, { "+3", std::nullopt }, { " 3", std::nullopt }, { "3a", std::nullopt },
        { "", std::nullopt }, { "007", 7 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (Routes::number (c.text), c.number) << c.text;
}

TEST (Routes, TheReadmeListsTheEndpointsAndMetricsLabelsOfTheTable)
{
    std::ifstream in (KALMORA_SERVER_README);
    ASSERT_TRUE (in) << KALMORA_SERVER_README;
    std::vector<std::string> listed;
    std::string line, labelsRow;
    bool inEndpoints = false;
    while (std::getline (in, line))
    {
        if (line.rfind ("## ", 0) == 0)
            inEndpoints = line == "## Endpoints";
        else if (inEndpoints && line.rfind ("| ", 0) == 0 && line.rfind ("| Endpoint ", 0) != 0)
            listed.push_back (line.substr (2, line.find (" |", 2) - 2));
        if (line.rfind ("| `kalmora_requests_total{", 0) == 0)
            labelsRow = line;
    }
    std::vector<std::string> declared;
    for (const auto name : Routes::gameEndpoints())
        declared.emplace_back (name);
    EXPECT_EQ (listed, declared) << "server/README.md's endpoint table should list the endpoints of server/http/Routes.cpp";

    // The metrics table names every label that is not an endpoint's own name.
    for (const auto label : Routes::labels())
    {
        if (std::find (declared.begin(), declared.end(), label) == declared.end())
        {
            EXPECT_NE (labelsRow.find ("`" + std::string (label) + "`"), std::string::npos) << label << " in: " << labelsRow;
        }
    }
}

} // namespace kalmora::server
