/*
 * Runs a table of command lines through LaunchCheck::run, each with a pretend display result, and
 * compares the returned exit code, both output streams and the number of display probes. An empty
 * optional as the exit code stands for a launch that may go on; a number is the code to end with.
 */
#include "app/LaunchCheck.h"
#include "app/ProgramInfo.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

TEST (LaunchCheck, answersItsOptionsWithoutADisplayAndRefusesToStartWithoutOne)
{
    const std::string version = std::string ("Kalmora ") + ProgramInfo::version + "\n";
    const struct { std::vector<const char*> args; bool display; std::optional<int> exit; const char* out; const char* err; } cases[] = {
        { { "Kalmora" },                      true,  std::nullopt, "", "" },
        { { "Kalmora", "--version" },         false, 0, version.c_str(), "" },
        { { "Kalmora", "--help" },            false, 0, "Usage: Kalmora [--version | --help]\n", "" },
        { { "Kalmora", "-x", "--version" },   true,  0, version.c_str(), "" },
        { { "Kalmora" },                      false, 1, "", "Kalmora needs a graphical desktop: no X display could be opened\n" },
        { { "Kalmora", "somefile" },          false, 1, "", "Kalmora needs a graphical desktop: no X display could be opened\n" },
    };

    for (auto& c : cases)
    {
        std::ostringstream out, err;
        int displayChecks = 0;
        const auto exit = LaunchCheck::run ((int) c.args.size(), c.args.data(), out, err,
                                            [&] { ++displayChecks; return c.display; });
        const auto what = c.args.size() > 1 ? c.args.back() : "(no options)";

        EXPECT_EQ (exit, c.exit) << what;
        // Compares only as many characters as the expected text has, so output may go on after it.
        // An empty expectation would match anything here, which is why the next check requires
        // both to be empty or neither.
        EXPECT_EQ (out.str().substr (0, std::string (c.out).size()), c.out) << what;
        EXPECT_EQ (out.str().empty(), std::string (c.out).empty()) << what;
        EXPECT_EQ (err.str(), c.err) << what;
        // The options never need the display.
        EXPECT_EQ (displayChecks, exit == 0 ? 0 : 1) << what;
    }
}
