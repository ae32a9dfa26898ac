#include "net/BrowserLauncher.h"
#include "tests/support/MessagePump.h"

#include <gtest/gtest.h>

#include <cstdlib>

//==============================================================================
namespace
{
    /** Puts a stub xdg-open first on PATH that records each argument on a line of its own. */
    struct StubOpener
    {
        juce::TemporaryFile folder;
        juce::File log, canary;
        std::string oldPath = std::getenv ("PATH") != nullptr ? std::getenv ("PATH") : "";

        StubOpener()
        {
            auto dir = folder.getFile();
            dir.createDirectory();
            log = dir.getChildFile ("opened.log");
            canary = dir.getChildFile ("canary");

            auto stub = dir.getChildFile ("xdg-open");
            stub.replaceWithText ("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.getFullPathName() + "'; done\n",
                                false, false, "\n");
            stub.setExecutePermission (true);
            setenv ("PATH", (dir.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        }

        ~StubOpener()
        {
            setenv ("PATH", oldPath.c_str(), 1);
            folder.getFile().deleteRecursively();
        }

        juce::StringArray opened (int expectedLines)
        {
            MessagePump::runUntil ([&] { return juce::StringArray::fromLines (log.loadFileAsString().trimEnd()).size() >= expectedLines
                                                && log.existsAsFile(); }, 5000);
            return juce::StringArray::fromLines (log.loadFileAsString().trimEnd());
        }
    };
}

//==============================================================================
TEST (BrowserLauncher, passesTheAddressAsOneArgumentWithoutAShell)
{
    StubOpener stub;
    const auto touch = "touch " + stub.canary.getFullPathName();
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

    MessagePump::runFor (200);
    EXPECT_FALSE (stub.canary.exists());
}

TEST (BrowserLauncher, opensOnlyWebAddresses)
{
    StubOpener stub;

    for (auto address : { "file:///etc/passwd", "javascript:alert(1)", "", "http://", "ftp://example.org/",
                          "/usr/bin/xterm", "http://example.org/\nsecond line" })
        EXPECT_FALSE (BrowserLauncher::open (juce::String (address))) << address;

    EXPECT_TRUE (BrowserLauncher::open (juce::URL ("HTTPS://example.org/download")));
    const auto lines = stub.opened (1);
    EXPECT_EQ (lines, juce::StringArray ("HTTPS://example.org/download"));
}
