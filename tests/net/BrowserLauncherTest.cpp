/*
 * Checks which addresses the launcher accepts and that an accepted one reaches the opener program
 * unchanged. A stub stands in for the opener and records the lines it is given; its canary file
 * would appear if part of an address were run as a command.
 */
#include "net/BrowserLauncher.h"
#include "tests/support/MessagePump.h"
#include "tests/support/StubOpener.h"

#include <gtest/gtest.h>

//==============================================================================
TEST (BrowserLauncher, passesTheAddressAsOneArgumentWithoutAShell)
{
    StubOpener stub;
    // Each address below wraps this command in different shell syntax: a closed double quote, a
    // dollar sign with brackets, backticks, and a closed single quote.
    const auto touch = "touch " + stub.canary().getFullPathName();
    const juce::String hostile[] = {
        "http://example.org/a?q=\"; " + touch + "; \"",
        "https://example.org/$(" + touch + ")",
        "http://example.org/`" + touch + "`",
        "http://example.org/x' || " + touch + " #",
    };

    for (auto& address : hostile)
        EXPECT_TRUE (BrowserLauncher::open (address)) << address;

    // The openers run side by side, so their lines may come in any order.
    auto lines = stub.opened (4);
    juce::StringArray expected (hostile, 4);
    lines.sort (false);
    expected.sort (false);
    EXPECT_EQ (lines, expected);

    // Gives a wrongly started command time to create the file before its absence is checked.
    MessagePump::runFor (200);
    EXPECT_FALSE (stub.canary().exists());
}

TEST (BrowserLauncher, opensOnlyWebAddresses)
{
    StubOpener stub;

    for (auto address : { "file:///etc/passwd", "javascript:alert(1)", "", "http://", "ftp://example.org/",
                          "/usr/bin/xterm", "http://example.org/\nsecond line" })
        EXPECT_FALSE (BrowserLauncher::open (juce::String (address))) << address;

    // The scheme is matched without regard to case, and the address is handed on as written.
    EXPECT_TRUE (BrowserLauncher::open (juce::URL ("HTTPS://example.org/download")));
    const auto lines = stub.opened (1);
    EXPECT_EQ (lines, juce::StringArray ("HTTPS://example.org/download"));
}
