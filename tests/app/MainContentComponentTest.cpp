/*
 * Drives the real host component against a local recording server and checks which screens show,
 * which requests go out and how the overlays take input. The fixture points the server address at
 * the recorder before it builds the host, because building the host already sends the version
 * check. Tests call the host's navigation methods directly, and where requests matter they wait
 * for the recorder and pump messages until quiet before comparing. The device id is checked
 * without a host, through static functions.
 */
#include "app/MainContentComponent.h"
#include "net/ServerAddress.h"
#include "tests/support/FakeInput.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingServer.h"

#include <gtest/gtest.h>

//==============================================================================
namespace
{
    /** A host talking to a recording server. */
    struct HostFixture : public ::testing::Test
    {
        RecordingServer server;
        // Held by pointer so that a test can destroy the host early and look at what its
        // destructor sends.
        std::unique_ptr<MainContentComponent> host;

        void SetUp() override
        {
            ServerAddress::overrideForTesting (ServerAddress::fromServerAddress (server.address()));
            host = std::make_unique<MainContentComponent>();
            host->setVisible (true);
        }

        void TearDown() override
        {
            // Destroys the host while the recorder is still running, since a host with someone
            // logged in sends a log-out as it goes.
            host = nullptr;
        }

        std::vector<std::string> paths() const
        {
            std::vector<std::string> p;
            for (auto& r : server.requests())
                p.push_back (r.path());
            return p;
        }

        // Joining the names lets one comparison catch a missing screen as well as an extra one:
        // two visible at once would read "start,user". The thanks and well-done overlays are left
        // out, because they lie over a screen instead of replacing it.
        juce::String visibleScreens()
        {
            juce::StringArray names;
            if (host->getStartScreen().isVisible()) names.add ("start");
            if (host->getUserScreen().isVisible())  names.add ("user");
            if (host->getTriScreen().isVisible())   names.add ("tri");
            if (host->getGuessScreen().isVisible()) names.add ("guess");
            return names.joinIntoString (",");
        }
    };
}

//==============================================================================
TEST_F (HostFixture, startsOnTheStartScreenWithOneVersionCheck)
{
    EXPECT_EQ (host->getWidth(), 1024);
    EXPECT_EQ (host->getHeight(), 576);
    EXPECT_EQ (visibleScreens(), "start");
    EXPECT_FALSE (host->getThanksScreen().isVisible());
    EXPECT_FALSE (host->getWelldoneScreen().isVisible());

    // Stacked bottom to top: start, tri, user, guess, thanks, well done; all full size.
    const juce::Component* expected[] = { &host->getStartScreen(), &host->getTriScreen(), &host->getUserScreen(),
                                          &host->getGuessScreen(), &host->getThanksScreen(), &host->getWelldoneScreen() };
    // Stops before the loop on a wrong count, since getChildComponent gives a null pointer for an
    // index out of range and the loop dereferences it.
    ASSERT_EQ (host->getNumChildComponents(), 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ (host->getChildComponent (i), expected[i]) << i;
        EXPECT_EQ (host->getChildComponent (i)->getBounds(), juce::Rectangle<int> (0, 0, 1024, 576));
    }

    ASSERT_TRUE (server.waitForRequests (1));
    // The wait above only shows that at least one request came. Pumping until quiet gives a second
    // one time to turn up before the exact comparison.
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (paths(), std::vector<std::string> { "/Kalmora/VersionCheck.php" });
}

TEST_F (HostFixture, navigationShowsExactlyOneScreen)
{
    // Each call changes the visible screen before it returns, so no messages are pumped between
    // the steps.
    host->logIn ("Ada");
    EXPECT_EQ (visibleScreens(), "user");
    EXPECT_EQ (host->getUsername(), "Ada");

    host->showTriScreen();
    EXPECT_EQ (visibleScreens(), "tri");
    host->showUserScreen();
    EXPECT_EQ (visibleScreens(), "user");
    host->showGuessScreen();
    EXPECT_EQ (visibleScreens(), "guess");
    host->showUserScreen();
    EXPECT_EQ (visibleScreens(), "user");
}

TEST_F (HostFixture, logOutSendsNameAndDeviceIdAndKeepsTheName)
{
    host->logIn ("Ada Lovelace");
    // Lets the version check arrive before the record is cleared. Requests caused by the log-in
    // can still follow, so the test searches the record for the log-out instead of relying on its
    // position.
    ASSERT_TRUE (server.waitForRequests (1));
    server.clearRequests();

    host->logOut();
    EXPECT_EQ (visibleScreens(), "start");
    EXPECT_EQ (host->getUsername(), "Ada Lovelace");

    ASSERT_TRUE (server.waitForRequests (2));
    ASSERT_TRUE (MessagePump::runUntilQuiet());

    bool sawLogOut = false;
    for (auto& r : server.requests())
    {
        if (r.path() != "/Kalmora/LogOut.php")
            continue;

        sawLogOut = true;
        const auto form = r.form();
        // Stops on a wrong count, because the lines below index both fields.
        ASSERT_EQ (form.size(), 2u);
        EXPECT_EQ (form[0], std::make_pair (std::string ("username"), std::string ("Ada Lovelace")));
        EXPECT_EQ (form[1].first, "deviceid");
        EXPECT_EQ (form[1].second, MainContentComponent::getDeviceId().toStdString());
    }
    EXPECT_TRUE (sawLogOut);
}

TEST_F (HostFixture, destroyingTheHostLogsOutOnlyWhenSomeoneIsLoggedIn)
{
    ASSERT_TRUE (server.waitForRequests (1));
    host = nullptr;                         // on the start screen: nothing more is sent
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (paths(), std::vector<std::string> { "/Kalmora/VersionCheck.php" });

    server.clearRequests();
    host = std::make_unique<MainContentComponent>();
    host->logIn ("Grace");
    ASSERT_TRUE (MessagePump::runUntilQuiet());   // version check and statistics go out first
    // Cleared after the traffic has settled, so the request awaited below comes from the
    // destructor.
    server.clearRequests();

    host = nullptr;
    ASSERT_TRUE (server.waitForRequests (1));
    ASSERT_TRUE (MessagePump::runUntilQuiet());

    // A named copy, so that the iterator found in it stays valid for the checks that follow.
    const auto requests = server.requests();
    const auto logOut = std::find_if (requests.begin(), requests.end(),
                                      [] (auto& r) { return r.path() == "/Kalmora/LogOut.php"; });
    // find_if returns the end iterator when no log-out was recorded, and that must not be
    // dereferenced.
    ASSERT_NE (logOut, requests.end());
    EXPECT_EQ (logOut->field ("username"), "Grace");
}

TEST (DeviceId, isTheMd5OfTheMachineFactsInLowerCaseHex)
{
    const auto id = MainContentComponent::getDeviceId();
    EXPECT_EQ (id.length(), 32);
    EXPECT_TRUE (id.containsOnly ("0123456789abcdef")) << id;

    // UTF-32LE of the joined facts, hashed independently of JUCE's helper.
    const auto facts = MainContentComponent::getDeviceFacts();
    EXPECT_TRUE (facts.startsWith (juce::SystemStats::getFullUserName() + juce::String (juce::SystemStats::getNumCpus())));
    EXPECT_TRUE (facts.endsWith (juce::SystemStats::getOperatingSystemName()));

    juce::MemoryBlock utf32;
    for (auto p = facts.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = (juce::uint32) *p;
        // Written out lowest byte first by shifting, so the result does not depend on the
        // machine's byte order: the letter A (0x41) gives 41 00 00 00. The loop ends at the
        // terminator, which is not hashed.
        const juce::uint8 bytes[] = { (juce::uint8) c, (juce::uint8) (c >> 8), (juce::uint8) (c >> 16), (juce::uint8) (c >> 24) };
        utf32.append (bytes, 4);
    }

    EXPECT_EQ (id, juce::MD5 (utf32).toHexString());
}

TEST_F (HostFixture, overlaysStackInShowOrderAndEachNeedsItsOwnClick)
{
    host->logIn ("Ada");
    host->showThanksScreen();
    host->showWelldoneScreen();

    // The overlays are hidden and shown again, not rebuilt, so these references hold for the whole
    // test.
    auto& thanks = host->getThanksScreen();
    auto& welldone = host->getWelldoneScreen();
    EXPECT_TRUE (thanks.isVisible());
    EXPECT_TRUE (welldone.isVisible());
    // A higher child index lies nearer the front.
    EXPECT_GT (host->getIndexOfChildComponent (&welldone), host->getIndexOfChildComponent (&thanks));

    // The well-done overlay was shown last: a click lands on it and is swallowed.
    EXPECT_EQ (host->getComponentAt (500, 300), &welldone);
    FakeInput::press (welldone, { 500.0f, 300.0f });
    EXPECT_FALSE (welldone.isVisible());
    EXPECT_TRUE (thanks.isVisible());
    EXPECT_EQ (host->getComponentAt (500, 300), &thanks);

    // The thanks overlay goes on a key, and consumes it.
    EXPECT_TRUE (thanks.keyPressed (juce::KeyPress ('a')));
    EXPECT_FALSE (thanks.isVisible());

    // Navigation under a shown overlay leaves it in place.
    host->showThanksScreen();
    host->showGuessScreen();
    host->showUserScreen();
    EXPECT_TRUE (thanks.isVisible());
    EXPECT_EQ (host->getComponentAt (10, 10), &thanks);
}
