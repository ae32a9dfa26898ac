/*
 * Drives the home screen inside the real host: two statistics panels, the player's name and three
 * buttons. The fixture picks the two labels out by their z-order, answerStats sets what the
 * recording server will say, and openHome logs in and pumps messages until both answers are on
 * screen. Showing the screen is what sends the requests, so replies have to be set before openHome
 * or showUserScreen is called. The tests then compare the recorded requests with the texts,
 * colours and visibility that result.
 */
#include "app/MainContentComponent.h"
#include "net/ServerAddress.h"
#include "tests/support/ComponentFinder.h"
#include "tests/support/HostTest.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingServer.h"
#include "WidgetLayout.h"

#include <gtest/gtest.h>

//==============================================================================
namespace
{
    struct UserScreenFixture : public HostTest
    {
        // These three pointers own nothing: they point into the host, so they hold only between
        // SetUp and TearDown.
        UserScreen* screen = nullptr;
        juce::Label* triStats = nullptr;
        juce::Label* guessStats = nullptr;

        void SetUp() override
        {
            // The base SetUp has to come first, because it builds the host that the next lines
            // look into.
            HostTest::SetUp();
            screen = &host->getUserScreen();
            // The lookup goes by z-order: the labels are children 0 and 1, the buttons 2 to 4. If
            // the screen adds its children in another order, the cast yields nullptr and the
            // assertion below stops the test before its body runs.
            triStats = ComponentFinder::child<juce::Label> (*screen, 0);
            guessStats = ComponentFinder::child<juce::Label> (*screen, 1);
            ASSERT_TRUE (triStats && guessStats);
            // The start screen's version check is already recorded by now; dropping it lets the
            // tests count from zero.
            server.clearRequests();
        }

        void answerStats (const std::string& tri, const std::string& guess)
        {
            server.setReply ("GetTriStats.php", { 200, tri });
            server.setReply ("GetGuessStats.php", { 200, guess });
        }

        // Logs in and returns once both statistics answers have been handled. The requests are
        // cleared first so that the wait for two counts only those that this login causes.
        void openHome (const juce::String& name = "Ada")
        {
            server.clearRequests();
            host->logIn (name);
            ASSERT_TRUE (server.waitForRequests (2));
            ASSERT_TRUE (MessagePump::runUntilQuiet());
        }
    };
}

//==============================================================================
TEST_F (UserScreenFixture, startsWithEmptyPanelsAndButtonsInPlace)
{
    // Nobody has logged in yet, so these are the texts the screen itself starts with, not an
    // answer from the server.
    EXPECT_EQ (triStats->getText(), "Tri\nCreated: 0\nSolved: 0\nAvg Time: n/a");
    EXPECT_EQ (guessStats->getText(), "Guesses\nSolved: 0\nAvg Time: n/a");
    using Layout = WidgetLayout::UserScreen;
    EXPECT_EQ (triStats->getBounds(), Layout::triStatsLabel);
    EXPECT_EQ (guessStats->getBounds(), Layout::guessStatsLabel);

    const struct { const char* caption; juce::Rectangle<int> bounds; } buttons[] = {
        { "Kalmora!", Layout::createButton },
        { "Guess a Tri", Layout::guessButton },
        { "Log Out", Layout::logOutButton },
    };

    for (int i = 0; i < 3; ++i)
    {
        // Children 0 and 1 are the labels, so button i is child 2 + i: "Log Out", at i = 2, is
        // child 4.
        auto* b = ComponentFinder::child<juce::TextButton> (*screen, 2 + i);
        ASSERT_NE (b, nullptr);
        EXPECT_EQ (b->getButtonText(), buttons[i].caption);
        EXPECT_EQ (b->getBounds(), buttons[i].bounds);
    }
}

TEST_F (UserScreenFixture, everyShowingAsksForBothStatisticsInOrder)
{
    answerStats ("succes\nTri\nCreated: 3\nSolved: 1\nAvg Time: 12", "succes");
    openHome ("Ada Lovelace");

    auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].path(), "/Kalmora/GetTriStats.php");
    EXPECT_EQ (requests[0].body, "username=Ada%20Lovelace");
    EXPECT_EQ (requests[1].path(), "/Kalmora/GetGuessStats.php");
    EXPECT_EQ (requests[1].body, "username=Ada%20Lovelace");

    // Only the leading "succes" is taken off an answer. The line break after it stays, so
    // "succes\nTri" shows as "\nTri", and a bare "succes" leaves the panel empty.
    EXPECT_EQ (triStats->getText(), "\nTri\nCreated: 3\nSolved: 1\nAvg Time: 12");
    EXPECT_EQ (triStats->findColour (juce::Label::textColourId), juce::Colours::black);
    EXPECT_EQ (guessStats->getText(), "");

    // Already visible: nothing more is sent.
    server.clearRequests();
    host->showUserScreen();
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (server.requestCount(), 0u);
}

TEST_F (UserScreenFixture, aFailedAnswerTurnsOnlyItsPanelRedUntilTheNextSuccess)
{
    answerStats ("Failed to fetch", "succes\nGuesses\nSolved: 2\nAvg Time: 5");
    openHome();
    // An answer that does not start with "succes" is shown whole, in red, while the other panel is
    // handled on its own.
    EXPECT_EQ (triStats->getText(), "Failed to fetch");
    EXPECT_EQ (triStats->findColour (juce::Label::textColourId), juce::Colours::red);
    EXPECT_EQ (guessStats->getText(), "\nGuesses\nSolved: 2\nAvg Time: 5");
    EXPECT_EQ (guessStats->findColour (juce::Label::textColourId), juce::Colours::black);

    answerStats ("succes\nTri", "succes\nGuesses");
    // The user screen has to be hidden first, since showing it while it is visible sends nothing.
    host->showGuessScreen();
    server.clearRequests();
    host->showUserScreen();

    // Until the answers arrive the panels keep what they showed.
    EXPECT_EQ (triStats->getText(), "Failed to fetch");
    ASSERT_TRUE (server.waitForRequests (2));
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (triStats->getText(), "\nTri");
    EXPECT_EQ (triStats->findColour (juce::Label::textColourId), juce::Colours::black);
}

TEST_F (UserScreenFixture, paintsThePlayersNameCentredAndCutWithAnEllipsis)
{
    host->logIn (juce::String::repeatedString ("W", 200));
    const auto snapshot = screen->createComponentSnapshot (screen->getLocalBounds(), true, 1.0f);

    // The name's black glyphs fill a band around the middle but not the edges.
    auto blackInRow = [&] (int y)
    {
        int count = 0;
        for (int x = 0; x < snapshot.getWidth(); ++x)
            count += snapshot.getPixelAt (x, y).getPerceivedBrightness() < 0.1f ? 1 : 0;
        return count;
    };

    // Row 288 is half of the 576 pixel window height, where the centred name is drawn. A name that
    // ran over the edge instead of being cut would risk dark pixels at x = 2.
    EXPECT_GT (blackInRow (288), 100);
    EXPECT_EQ (snapshot.getPixelAt (2, 288).getPerceivedBrightness() < 0.1f, false);
}

TEST_F (UserScreenFixture, buttonsCallTheHost)
{
    answerStats ("succes", "succes");
    openHome();

    ComponentFinder::button (*screen, "Guess a Tri")->triggerClick();
    // triggerClick only posts the click, so the message loop has to run before the host can change
    // screens.
    MessagePump::runUntil ([&] { return host->getGuessScreen().isVisible(); });
    EXPECT_TRUE (host->getGuessScreen().isVisible());

    host->showUserScreen();
    ComponentFinder::button (*screen, "Kalmora!")->triggerClick();
    MessagePump::runUntil ([&] { return host->getTriScreen().isVisible(); });
    EXPECT_TRUE (host->getTriScreen().isVisible());

    host->showUserScreen();
    ComponentFinder::button (*screen, "Log Out")->triggerClick();
    MessagePump::runUntil ([&] { return host->getStartScreen().isVisible(); });
    EXPECT_TRUE (host->getStartScreen().isVisible());
    EXPECT_FALSE (screen->isVisible());
}
