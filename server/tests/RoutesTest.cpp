/*
 * Checks the server's route table: which row, metrics label and work queue a path gets, how a
 * request target is split, and which texts count as numbers. The last test compares the table and
 * the desktop protocol's endpoint list with the server's README, so a new endpoint or label has to
 * be documented before the tests pass.
 */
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
    // Which queue answers: none (the network thread), the pages' or the pictures' own.
    enum class Queue { none, pages, pictures };
    // An exact row needs the whole path, so "/playing" is not "/play" and "/healthz/" is unknown.
    // Under "/creation/" and "/guess/" a number with .png or .svg selects the picture row;
    // anything else, such as "12.gif", falls to the prefix row of the same path. A path that fits
    // nowhere gets the catch-all row with an empty path and the label "other".
    const struct { const char* path; const char* row; Match match; const char* label; Queue queue; } cases[] = {
        { "/Kalmora/VersionCheck.php", "/Kalmora/VersionCheck.php", Match::exact, "VersionCheck.php", Queue::none },
        { "/Kalmora/TakeAGuess.php", "/Kalmora/TakeAGuess.php", Match::exact, "TakeAGuess.php", Queue::none },
        { "/Kalmora/TakeAGuess.phpx", "/Kalmora/", Match::prefix, "other", Queue::none },
        { "/Kalmora/", "/Kalmora/", Match::prefix, "other", Queue::none },
        { "/Kalmora", "", Match::any, "other", Queue::none },
        { "/healthz", "/healthz", Match::exact, "healthz", Queue::none },
        { "/healthz/", "", Match::any, "other", Queue::none },
        { "/", "/", Match::exact, "pages", Queue::pages },
        { "/style.css", "/style.css", Match::exact, "pages", Queue::pages },
        { "/players", "/players", Match::exact, "pages", Queue::pages },
        { "/player/Some%20One", "/player/", Match::prefix, "pages", Queue::pages },
        { "/creation/12.png", "/creation/", Match::picture, "pages", Queue::pictures },
        { "/creation/12.svg", "/creation/", Match::picture, "pages", Queue::pictures },
        { "/creation/12", "/creation/", Match::prefix, "pages", Queue::pages },
        { "/creation/x", "/creation/", Match::prefix, "pages", Queue::pages },
        { "/guess/12.svg", "/guess/", Match::picture, "web", Queue::pictures },
        { "/guess/12.png", "/guess/", Match::picture, "web", Queue::pictures },
        { "/guess/12", "/guess/", Match::prefix, "web", Queue::pages },
        { "/guess/12.gif", "/guess/", Match::prefix, "web", Queue::pages },
        { "/login", "/login", Match::exact, "web", Queue::pages },
        { "/signup", "/signup", Match::exact, "web", Queue::pages },
        { "/logout", "/logout", Match::exact, "web", Queue::pages },
        { "/me", "/me", Match::exact, "web", Queue::pages },
        { "/play", "/play", Match::exact, "web", Queue::pages },
        { "/report/creation/12", "/report/", Match::prefix, "web", Queue::pages },
        { "/report/player/Some%20One", "/report/", Match::prefix, "web", Queue::pages },
        { "/playing", "", Match::any, "other", Queue::none },
        { "", "", Match::any, "other", Queue::none },
    };
    const auto labels = routes.labels();
    // The queues are compared by address, so one known page and one known picture supply the two
    // pointers that the cases are held against.
    const auto* pages = routes.find ("/login").needs.queue;
    const auto* pictures = routes.find ("/guess/1.png").needs.queue;
    ASSERT_NE (pages, nullptr);
    ASSERT_NE (pictures, nullptr);
    EXPECT_NE (pages, pictures);
    for (const auto& c : cases)
    {
        const auto& route = routes.find (c.path);
        EXPECT_EQ (route.path, c.row) << c.path;
        EXPECT_EQ (route.match, c.match) << c.path;
        EXPECT_EQ (labels[routes.labelIndex (route)], c.label) << c.path;
        EXPECT_EQ (route.needs.queue, c.queue == Queue::none ? nullptr : c.queue == Queue::pages ? pages : pictures) << c.path;
    }
}

TEST (Routes, TargetsSplitAtTheFirstQuestionMarkAndNumbersAreStrict)
{
    EXPECT_EQ (RouteTable::split ("/?page=2").path, "/");
    EXPECT_EQ (RouteTable::split ("/?page=2").query, "page=2");
    // Later question marks belong to the query.
    EXPECT_EQ (RouteTable::split ("/a?b?c").query, "b?c");
    EXPECT_EQ (RouteTable::split ("/a").query, "");
    EXPECT_EQ (RouteTable::split ("/a?").path, "/a");

    // The limit is on length, not on value: 18 digits are accepted and 19 are refused, even though
    // 1234567890123456789 would fit into 64 bits. Zero and signs are refused, while leading zeros
    // are allowed.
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
        // Each "## " heading switches the section on or off, so tables elsewhere are ignored. In a
        // table row the first cell runs from position 2 to the next " |": "| Foo.php | text" gives
        // "Foo.php". The heading row is skipped by its own text.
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
    // Comparing vectors makes the order count too: the README must list the endpoints in the order
    // in which the protocol declares them.
    EXPECT_EQ (listed, declared) << "server/README.md's endpoint table should list the desktop's endpoints";

    // The metrics table names every label that is not an endpoint's own name.
    TestServer server;
    for (const auto& label : server.routes().labels())
    {
        if (std::find (declared.begin(), declared.end(), label) == declared.end())
        {
            // The backticks are part of the search, so a short label is not found inside a longer
            // word.
            EXPECT_NE (labelsRow.find ("`" + label + "`"), std::string::npos) << label << " in: " << labelsRow;
        }
    }
}

} // namespace kalmora::server
