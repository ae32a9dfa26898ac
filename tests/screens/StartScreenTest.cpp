/*
 * Drives the start screen inside a real host window while a local recording server plays the web
 * service, and checks both what the player sees and what goes over the wire. The fixture looks the
 * widgets up by child index and then clears the recorded requests, so each test counts from zero.
 * Tests act on the widgets, pump the message loop until the answer has been handled, and then read
 * the status label and the recorded requests. The plain text answers decide the outcome: "succes"
 * lets the player in, while other login answers are shown as they came.
 */
#include "app/MainContentComponent.h"
#include "app/ProgramInfo.h"
#include "app/Settings.h"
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
    struct StartScreenFixture : public HostTest
    {
        // These pointers are borrowed from the host's component tree and filled in by SetUp; the
        // fixture must not delete them.
        StartScreen* screen = nullptr;
        juce::TextEditor* name = nullptr;
        juce::TextEditor* password = nullptr;
        juce::Button* logIn = nullptr;
        juce::ToggleButton* toggle = nullptr;
        juce::Label* status = nullptr;
        juce::Label* version = nullptr;
        juce::Button* link = nullptr;

        void beforeHost() override
        {
            // The second line repeats the program's own version, so the start-up check finds
            // nothing newer and the link button stays hidden for the first test.
            server.setReply ("VersionCheck.php", { 200, std::string ("succes\n") + ProgramInfo::version });
        }

        void SetUp() override
        {
            // Has to come first, because the next line already uses the host that the base class
            // provides.
            HostTest::SetUp();
            screen = &host->getStartScreen();

            // The children in the order the screen adds them.
            name     = ComponentFinder::child<juce::TextEditor> (*screen, 0);
            password = ComponentFinder::child<juce::TextEditor> (*screen, 1);
            logIn    = ComponentFinder::child<juce::TextButton> (*screen, 2);
            toggle   = ComponentFinder::child<juce::ToggleButton> (*screen, 3);
            status   = ComponentFinder::child<juce::Label> (*screen, 4);
            version  = ComponentFinder::child<juce::Label> (*screen, 5);
            link     = ComponentFinder::child<juce::TextButton> (*screen, 6);
            // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests
            // use these pointers without checking them again.
            ASSERT_TRUE (name && password && logIn && toggle && status && version && link);

            server.clearRequests();
        }

        juce::Colour statusColour() const { return status->findColour (juce::Label::textColourId); }

        /** Answers the next request with `answer` and waits for it to be handled. */
        RecordingServer::Request exchange (const std::function<void()>& action, const std::string& answer)
        {
            // The answer is captured by value because the handler stays installed after this
            // function has returned.
            server.setHandler ([answer] (const RecordingServer::Request&) { return RecordingServer::Reply { 200, answer }; });
            // Counted before the action runs, so that a request sent straight away is still seen
            // as new.
            const auto before = server.requestCount();
            action();
            // EXPECT rather than ASSERT, since the ASSERT macros return without a value and this
            // function has to return a request.
            EXPECT_TRUE (MessagePump::runUntil ([&] { return server.requestCount() > before; }));
            EXPECT_TRUE (MessagePump::runUntilQuiet());
            // This is the newest request, not necessarily the one the action sent first. Where an
            // answer may lead to further requests, look the request up by path, as the log-out
            // test does.
            return server.requests().back();
        }
    };
}

//==============================================================================
TEST_F (StartScreenFixture, startsWithTheGuestAccountAndWidgetsInPlace)
{
    EXPECT_EQ (name->getName(), "Name");
    EXPECT_EQ (name->getText(), "Anonymous");
    EXPECT_EQ (password->getName(), "Password");
    EXPECT_EQ (password->getText(), Settings::getInstance().guestPassword);
    EXPECT_EQ (password->getPasswordCharacter(), (juce::juce_wchar) '*');
    EXPECT_EQ (logIn->getButtonText(), "Log In");
    EXPECT_EQ (link->getButtonText(), "Go To Link");
    EXPECT_FALSE (link->isVisible());
    EXPECT_FALSE (toggle->getToggleState());

    using Layout = WidgetLayout::StartScreen;
    EXPECT_EQ (name->getBounds(), Layout::nameEditor);
    EXPECT_EQ (password->getBounds(), Layout::passwordEditor);
    EXPECT_EQ (logIn->getBounds(), Layout::logInButton);
    EXPECT_EQ (toggle->getBounds(), Layout::createAccountToggle);
    EXPECT_EQ (status->getBounds(), Layout::statusLabel);
    EXPECT_EQ (link->getBounds(), Layout::linkButton);
    EXPECT_EQ (version->getBounds(), Layout::versionLabel);
}

TEST_F (StartScreenFixture, validationStopsAtTheFirstFailingRule)
{
    // The accepted name length runs from 2 to 250 and the password needs at least 3 characters.
    // The name is judged first: 0/2 breaks both rules but reports only the name.
    const struct { int nameLength; int passwordLength; const char* message; } cases[] = {
        { 0, 2, "Username Too Short" },
        { 1, 3, "Username Too Short" },
        { 251, 2, "Username Too Long" },
        { 2, 2, "Password Too Short" },
        { 250, 0, "Password Too Short" },
        { 2, 3, "Logging In" },
        { 250, 3, "Logging In" },
    };

    server.setHandler ([] (const RecordingServer::Request&) { return RecordingServer::Reply { 200, "Wrong username or password" }; });

    for (auto& c : cases)
    {
        server.clearRequests();
        // The letter takes two bytes in UTF-8, so 250 of them are 500 bytes and one of them is 2
        // bytes. Accepting the first and refusing the second shows that characters are counted,
        // not bytes.
        name->setText (juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), c.nameLength));
        password->setText (juce::String::repeatedString ("p", c.passwordLength));
        screen->submitCredentials();

        // Read before any messages are pumped; afterwards the server's refusal would have replaced
        // "Logging In".
        EXPECT_EQ (status->getText(), c.message) << c.nameLength << "/" << c.passwordLength;
        EXPECT_EQ (statusColour(), juce::Colours::orange);
        // Gives an unwanted request time to show up in the refused cases, and lets a wanted one
        // finish before the next round clears the list.
        ASSERT_TRUE (MessagePump::runUntilQuiet());
        EXPECT_EQ (server.requestCount(), juce::String (c.message) == "Logging In" ? 1u : 0u) << c.message;
    }
}

TEST_F (StartScreenFixture, logInAndCreateAccountSendTheirFieldsInOrder)
{
    name->setText ("Ada");
    password->setText ("secret pw");

    auto r = exchange ([&] { logIn->triggerClick(); }, "Wrong username or password");
    EXPECT_EQ (r.path(), "/Kalmora/LogIn.php");
    const auto form = r.form();
    ASSERT_EQ (form.size(), 3u);
    EXPECT_EQ (form[0], std::make_pair (std::string ("username"), std::string ("Ada")));
    EXPECT_EQ (form[1], std::make_pair (std::string ("password"), std::string ("secret pw")));
    EXPECT_EQ (form[2], std::make_pair (std::string ("deviceid"), MainContentComponent::getDeviceId().toStdString()));
    EXPECT_EQ (status->getText(), "Wrong username or password");
    EXPECT_EQ (statusColour(), juce::Colours::red);

    // Return in the password field clicks "Log In"; with the toggle on it creates an account.
    toggle->setToggleState (true, juce::dontSendNotification);
    r = exchange ([&] { screen->textEditorReturnKeyPressed (*password); }, "Username already taken");
    EXPECT_EQ (r.path(), "/Kalmora/CreateUser.php");
    // Compared as raw text to pin the encoding: the space travels as %20, not as a plus sign, and
    // this request has no deviceid field.
    EXPECT_EQ (r.body, "username=Ada&password=secret%20pw");
    EXPECT_EQ (status->getText(), "Username already taken");

    // Return in the name field does nothing.
    const auto before = server.requestCount();
    screen->textEditorReturnKeyPressed (*name);
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (server.requestCount(), before);
}

TEST_F (StartScreenFixture, onlyExactlySuccesLogsInAsTheNameNowInTheField)
{
    // Near misses of "succes": a trailing newline, a second s, a capital letter and nothing at
    // all. The login compares the whole answer, so each counts as a refusal and is shown
    // unchanged.
    for (auto answer : { "succes\n", "success", "Succes", "" })
    {
        exchange ([&] { screen->submitCredentials(); }, answer);
        EXPECT_TRUE (screen->isVisible()) << answer;
        EXPECT_EQ (status->getText(), answer);
        EXPECT_EQ (statusColour(), juce::Colours::red);
    }

    // The field edited while the request is out: the edited name is the one logged in.
    server.setHandler ([] (const RecordingServer::Request&) { return RecordingServer::Reply { 200, "succes", "text/plain", 300 }; });
    screen->submitCredentials();
    // Four requests came from the loop above, so the fifth is the one whose answer is still
    // pending while the name is edited.
    ASSERT_TRUE (server.waitForRequests (5));
    name->setText ("Edited");
    ASSERT_TRUE (MessagePump::runUntil ([&] { return ! screen->isVisible(); }));
    EXPECT_EQ (host->getUsername(), "Edited");
    EXPECT_TRUE (host->getUserScreen().isVisible());
    EXPECT_EQ (status->getText(), "Logging In");
}

TEST_F (StartScreenFixture, versionAnswersShowOrHideTheLink)
{
    auto check = [&] (const std::string& answer)
    {
        server.setReply ("VersionCheck.php", { 200, answer });
        // Only a change from hidden to visible starts a version check, hence the hiding first.
        screen->setVisible (false);
        screen->setVisible (true);
        EXPECT_TRUE (server.waitForRequests (1));
        EXPECT_TRUE (MessagePump::runUntilQuiet());
        // Without this, the next call's wait for one request would be met at once by the old one.
        server.clearRequests();
    };

    // The lines are the result, the version, the text to show and the link's address. A version
    // that differs from the program's own brings up the link button.
    check ("succes\n0.9.0\nA new version is out!\nhttps://example.org/get");
    EXPECT_TRUE (link->isVisible());
    EXPECT_EQ (version->getText(), "A new version is out!");
    EXPECT_EQ (screen->getLinkUrl().toString (true), "https://example.org/get");

    // A failed check changes nothing.
    check ("Failed to connect, status code = 0");
    EXPECT_TRUE (link->isVisible());

    check (std::string ("succes\n") + ProgramInfo::version);
    EXPECT_FALSE (link->isVisible());
    EXPECT_EQ (version->getText(), "");
    EXPECT_TRUE (screen->getLinkUrl().isEmpty());

    // Compared as text: a trailing carriage return is a different version.
    check (std::string ("succes\n") + ProgramInfo::version + "\r");
    EXPECT_TRUE (link->isVisible());
    // The answer has no third or fourth line, so the button shows while text and address stay
    // empty.
    EXPECT_EQ (version->getText(), "");
    EXPECT_TRUE (screen->getLinkUrl().isEmpty());
}

TEST_F (StartScreenFixture, becomingVisibleClearsTheStatusAndChecksTheVersion)
{
    server.setHandler ([] (const RecordingServer::Request&) { return RecordingServer::Reply { 200, "No such player" }; });
    screen->submitCredentials();
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    server.clearRequests();

    screen->setVisible (true); // already visible: nothing
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (server.requestCount(), 0u);

    screen->setVisible (false);
    screen->setVisible (true);
    // Checked without pumping messages: the status is cleared within setVisible itself, before the
    // version answer can arrive.
    EXPECT_EQ (status->getText(), "");
    ASSERT_TRUE (server.waitForRequests (1));
    EXPECT_EQ (server.requests()[0].path(), "/Kalmora/VersionCheck.php");
    EXPECT_EQ (server.requests()[0].body, "");
}

TEST_F (StartScreenFixture, logOutPutsTheGuestPasswordBackAndKeepsTheName)
{
    const auto guest = Settings::getInstance().guestPassword;
    // Returns a copy of the first request to that path. If there is none, it records a failure and
    // returns an empty request, so the caller's field checks fail in an orderly way.
    auto sentTo = [&] (const std::string& path)
    {
        for (auto& r : server.requests())
            if (r.path() == path)
                return r;

        ADD_FAILURE() << "no request to " << path;
        return RecordingServer::Request();
    };

    // Typed as a player types, so the field's undo history holds it.
    name->setText ("Ada");
    password->selectAll();
    password->insertTextAtCaret ("ada's secret");
    exchange ([&] { logIn->triggerClick(); }, "succes");
    ASSERT_TRUE (host->getUserScreen().isVisible());
    EXPECT_EQ (sentTo ("/Kalmora/LogIn.php").field ("password"), "ada's secret");

    ComponentFinder::button (host->getUserScreen(), "Log Out")->triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return screen->isVisible(); }));
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (name->getText(), "Ada");
    EXPECT_EQ (password->getText(), guest);
    // Undo must not bring the typed password back, so resetting the field's text alone would not
    // be enough.
    password->undo();
    EXPECT_EQ (password->getText(), guest);

    // The next person presses "Log In" and is not Ada.
    server.clearRequests();
    exchange ([&] { logIn->triggerClick(); }, "Wrong username or password");
    const auto form = sentTo ("/Kalmora/LogIn.php").form();
    ASSERT_EQ (form.size(), 3u);
    EXPECT_EQ (form[0], std::make_pair (std::string ("username"), std::string ("Ada")));
    EXPECT_EQ (form[1], std::make_pair (std::string ("password"), guest.toStdString()));
    EXPECT_EQ (server.requestCount(), 1u);
}
