#include "server/desktop/DesktopProtocol.h"
#include "server/tests/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kalmora::server
{

TEST (Routes, EachPathFindsItsRowAndLabelAndEverythingElseIsUnknown)
{
    TestServer server;
    const auto& routes = server.routes();
    using Match = RouteTable::Match;
    const struct { const char* path; const char* row; Match match; const char* label; } cases[] = {
        { "/Kalmora/VersionCheck.php", "/Kalmora/VersionCheck.php", Match::exact, "VersionCheck.php" },
        { "/Kalmora/TakeAGuess.php", "/Kalmora/TakeAGuess.php", Match::exact, "TakeAGuess.php" },
        { "/Kalmora/TakeAGuess.phpx", "/Kalmora/", Match::prefix, "other" },
        { "/Kalmora/", "/Kalmora/", Match::prefix, "other" },
        { "/Kalmora", "", Match::any, "other" },
        { "/healthz", "/healthz", Match::exact, "healthz" },
        { "/healthz/", "", Match::any, "other" },
        { "/", "/", Match::exact, "pages" },
        { "/style.css", "/style.css", Match::exact, "pages" },
        { "/players", "/players", Match::exact, "pages" },
        { "/player/Some%20One", "/player/", Match::prefix, "pages" },
        { "/creation/12.png", "/creation/", Match::prefix, "pages" },
        { "/creation/x", "/creation/", Match::prefix, "pages" },
        { "/guess/12.svg", "/guess/", Match::picture, "web" },
        { "/guess/12", "/guess/", Match::prefix, "web" },
        { "/guess/12.gif", "/guess/", Match::prefix, "web" },
        { "/login", "/login", Match::exact, "web" },
        { "/signup", "/signup", Match::exact, "web" },
        { "/logout", "/logout", Match::exact, "web" },
        { "/me", "/me", Match::exact, "web" },
        { "/play", "/play", Match::exact, "web" },
        { "/report/creation/12", "/report/", Match::prefix, "web" },
        { "/report/player/Some%20One", "/report/", Match::prefix, "web" },
        { "/playing", "", Match::any, "other" },
        { "", "", Match::any, "other" },
    };
    const auto labels = routes.labels();
    for (const auto& c : cases)
    {
        const auto& route = routes.find (c.path);
        EXPECT_EQ (route.path, c.row) << c.path;
        EXPECT_EQ (route.match, c.match) << c.path;
        EXPECT_EQ (labels[routes.labelIndex (route)], c.label) << c.path;
    }
}

TEST (Routes, TargetsSplitAtTheFirstQuestionMarkAndNumbersAreStrict)
{
    EXPECT_EQ (RouteTable::split ("/?page=2").path, "/");
    EXPECT_EQ (RouteTable::split ("/?page=2").query, "page=2");
    EXPECT_EQ (RouteTable::split ("/a?b?c").query, "b?c");
    EXPECT_EQ (RouteTable::split ("/a").query, "");
    EXPECT_EQ (RouteTable::split ("/a?").path, "/a");

    const struct { const char* text; std::optional<std::int64_t> number; } cases[] = {
        { "1", 1 }, { "123456789012345678", 123456789012345678 }, { "1234567890123456789", std::nullopt },
        { "0", std::nullopt }, { "-3", std::nullopt }, { "+3", std::nullopt }, { " 3", std::nullopt }, { "3a", std::nullopt },
        { "", std::nullopt }, { "007", 7 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (RouteTable::number (c.text), c.number) << c.text;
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
    for (const auto name : DesktopProtocol::endpoints())
        declared.emplace_back (name);
    EXPECT_EQ (listed, declared) << "server/README.md's endpoint table should list the desktop's endpoints";

    // The metrics table names every label that is not an endpoint's own name.
    TestServer server;
    for (const auto& label : server.routes().labels())
    {
        if (std::find (declared.begin(), declared.end(), label) == declared.end())
        {
            EXPECT_NE (labelsRow.find ("`" + label + "`"), std::string::npos) << label << " in: " << labelsRow;
        }
    }
}

} // namespace kalmora::server
