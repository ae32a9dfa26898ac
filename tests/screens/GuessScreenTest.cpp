/*
 * Drives the guessing screen inside a full host against a recording server, and checks both what
 * the user sees and what is posted. The helper open() fetches a scripted creation and waits for it
 * to be handled; guess() then posts the answer field and hands back the recorded request. The
 * screen's creation number, tries and clock are read back through the fields of such a guess,
 * often with the verdict "busy", which counts as a failure and so leaves the tries as they were.
 * Time stands still unless a test changes the fixture's clock value. The last test sends an editor
 * drawing through upload and download and compares the two pictures pixel by pixel.
 */
#include "app/MainContentComponent.h"
#include "net/ServerAddress.h"
#include "tests/support/ComponentFinder.h"
#include "tests/support/HostTest.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingServer.h"
#include "WidgetLayout.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <set>

//==============================================================================
namespace
{
    // Corner positions are fractions of the viewer's size, followed by red, green and blue. The
    // leading 1 matters: the tests below expect lists that start with 2 or 3 to be rejected.
    const std::string triData = "[1, [0.5, 0.1, 0.9, 0.9, 0.1, 0.9, 200, 10, 20]]";

    // Builds an accepted answer: status, number, creator and data, one per line. There is no
    // newline at the end, so a test can append its own text after the data.
    std::string creation (const std::string& number, const std::string& creator, const std::string& data = triData)
    {
        return "succes\n" + number + "\n" + creator + "\n" + data;
    }

    // The widget pointers are borrowed from the host's screen and looked up again for each test;
    // nothing here deletes them.
    struct GuessScreenFixture : public HostTest
    {
        GuessScreen* screen = nullptr;
        GuesserComponent* viewer = nullptr;
        juce::Label* result = nullptr;
        juce::TextEditor* answer = nullptr;
        juce::TextButton* giveUp = nullptr;
        juce::TextButton* send = nullptr;
        // The 123 odd milliseconds make truncation visible when the clock counts from the epoch.
        juce::Time now { (juce::int64) 1700000000123 };

        void SetUp() override
        {
            HostTest::SetUp();
            screen = &host->getGuessScreen();
            // The lambda reads the member at each call, so assigning to now moves the screen's
            // clock at once, without setting the clock again.
            screen->setClock ([this] { return now; });

            // The children in the order the screen adds them.
            viewer = ComponentFinder::child<GuesserComponent> (*screen, 0);
            result = ComponentFinder::child<juce::Label> (*screen, 1);
            answer = ComponentFinder::child<juce::TextEditor> (*screen, 2);
            giveUp = ComponentFinder::child<juce::TextButton> (*screen, 3);
            send   = ComponentFinder::child<juce::TextButton> (*screen, 4);
            // A fatal failure in SetUp keeps the test body from running, so no test dereferences a
            // widget that was not found.
            ASSERT_TRUE (viewer && result && answer && giveUp && send);
            host->logIn ("Ada");
        }

        // The label's colour doubles as the screen's state: orange while an answer is awaited,
        // black for a creation or verdict that was handled, red for a failure. The waits below
        // rely on this.
        juce::Colour resultColour() const { return result->findColour (juce::Label::textColourId); }

        // Filters the server's record by path and keeps its order, so back() is the latest request
        // to that endpoint. The result is a snapshot; a wait has to call this again to see new
        // requests.
        std::vector<RecordingServer::Request> requestsTo (const std::string& endpoint) const
        {
            std::vector<RecordingServer::Request> found;
            for (auto& r : server.requests())
                if (r.path() == "/Kalmora/" + endpoint)
                    found.push_back (r);
            return found;
        }

        /** Opens the guessing screen and waits until the creation answer is handled. */
        void open (const std::string& creationAnswer)
        {
            server.setReply ("GetSomethingToGuess.php", { 200, creationAnswer });
            // Requests from earlier calls stay on the record, so the wait looks for growth past
            // this count rather than for a fixed number.
            const auto before = requestsTo ("GetSomethingToGuess.php").size();
            host->showGuessScreen();
            // The request shows up in the record before its answer has reached the screen. The
            // label turns orange as soon as the screen opens, so leaving orange marks the answer
            // as handled.
            ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("GetSomethingToGuess.php").size() > before
                                                             && resultColour() != juce::Colours::orange; }));
        }

        /** Sends a guess answered with `verdict`; returns the request once its answer is handled. */
        RecordingServer::Request guess (const std::string& verdict)
        {
            server.setReply ("TakeAGuess.php", { 200, verdict });
            const auto before = requestsTo ("TakeAGuess.php").size();
            // Calls the listener directly instead of clicking, so the label can be checked on the
            // next lines before any message is pumped. EXPECT is used here because gtest's ASSERT
            // macros need a function that returns void.
            screen->buttonClicked (send);
            EXPECT_EQ (result->getText(), "Checking answer..");
            EXPECT_EQ (resultColour(), juce::Colours::orange);
            // A right verdict leaves the text as it is and shows the well-done overlay.
            EXPECT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("TakeAGuess.php").size() > before
                                                             && (result->getText() != "Checking answer.."
                                                                 || host->getWelldoneScreen().isVisible()); }));
            // Valid after the wait, which ends once this guess has been recorded as the newest
            // request.
            return requestsTo ("TakeAGuess.php").back();
        }
    };
}

//==============================================================================
TEST_F (GuessScreenFixture, startsWithItsWidgetsInPlaceAndSendsNothing)
{
    using Layout = WidgetLayout::GuessScreen;
    EXPECT_EQ (viewer->getBounds(), Layout::guesser);
    EXPECT_EQ (answer->getBounds(), Layout::answerEditor);
    EXPECT_EQ (send->getBounds(), Layout::sendAnswerButton);
    EXPECT_EQ (result->getBounds(), Layout::resultLabel);
    EXPECT_EQ (giveUp->getBounds(), Layout::giveUpButton);

    // "Answer" is real text in the editor, not a hint drawn over an empty field: a guess made
    // without typing sends it.
    EXPECT_EQ (result->getText(), "Result");
    EXPECT_EQ (answer->getText(), "Answer");
    EXPECT_EQ (answer->getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_EQ (giveUp->getButtonText(), "Give Up");
    EXPECT_EQ (send->getButtonText(), "Send Answer");
    EXPECT_TRUE (viewer->getTriangles().empty());
    EXPECT_TRUE (requestsTo ("GetSomethingToGuess.php").empty());
}

TEST_F (GuessScreenFixture, openingShowsTheScreenThenAsksForACreation)
{
    server.setReply ("GetSomethingToGuess.php", { 200, creation ("7", "Ada"), "text/plain", 200 });
    host->showGuessScreen();
    // These checks run before messages are pumped, so they see the state between opening the
    // screen and handling the answer.
    EXPECT_TRUE (screen->isVisible());
    EXPECT_EQ (result->getText(), "Downloading Creation");
    EXPECT_EQ (resultColour(), juce::Colours::orange);

    ASSERT_TRUE (MessagePump::runUntil ([&] { return resultColour() != juce::Colours::orange; }));
    const auto asked = requestsTo ("GetSomethingToGuess.php");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].body, "");
}

TEST_F (GuessScreenFixture, creationAnswersSetTheNumberAndNameTheCreator)
{
    const juce::Colour black = juce::Colours::black, red = juce::Colours::red;
    // The rows depend on their order, since a failed answer keeps the number of the row before:
    // the third row still sends 8 and the fifth 12. Both follow a row that loaded a triangle, so
    // their count of 0 shows that the viewer is emptied. Rejected data still sets the number, as 9
    // and 10 show. Numbers are read from their leading digits, " +10x" giving 10, and -2 wraps in
    // 32 unsigned bits to 4294967296 - 2 = 4294967294.
    const struct { std::string answer; juce::String shown; juce::Colour colour; size_t triangles; const char* tri; } cases[] = {
        { creation ("7", "Ada") + "\nlater lines are ignored", "Created by Ada", black, 1, "7" },
        { "succes\r\n8\r\nBob\r\n" + triData + "\r\n", "Created by Bob\r", black, 1, "8" },
        { "Failed to connect, status code = 0", "Failed to connect, status code = 0", red, 0, "8" },
        { creation ("12", "Cy"), "Created by Cy", black, 1, "12" },
        { "Succes\n13\nDee\n" + triData, "Succes\n13\nDee\n" + juce::String (triData), red, 0, "12" },
        { creation ("9", "Cy", "[2]"), "Data is too old to load", red, 0, "9" },
        { creation (" +10x", "Eve", "not json"), "Error parsing data", red, 0, "10" },
        { "succes\n-2", "Error parsing data", red, 0, "4294967294" },
    };

    for (auto& c : cases)
    {
        open (c.answer);
        EXPECT_EQ (result->getText(), c.shown) << c.answer;
        EXPECT_EQ (resultColour(), c.colour) << c.answer;
        EXPECT_EQ (viewer->getTriangles().size(), c.triangles) << c.answer;
        // The number is visible only in a posted form. This comes last in the row because the
        // guess overwrites the label checked above.
        EXPECT_EQ (guess ("busy").field ("tri"), c.tri) << c.answer;
    }

    // A good creation is read at the viewer's size.
    open (creation ("7", "Ada"));
    // The fractions are scaled by 640 and 480: 0.5 and 0.1 give (320, 48), 0.9 and 0.9 give (576,
    // 432).
    const auto& t = viewer->getTriangles().at (0);
    EXPECT_EQ (juce::Point<int> (t.x0, t.y0), juce::Point<int> (320, 48));
    EXPECT_EQ (juce::Point<int> (t.x1, t.y1), juce::Point<int> (576, 432));
    EXPECT_EQ (t.colour, juce::Colour (200, 10, 20));
}

TEST_F (GuessScreenFixture, countersAndClockResetOnlyWhenACreationIsAccepted)
{
    open (creation ("5", "Ada"));
    // The clock started when the creation was accepted, and now has not moved since, so this is
    // the screen's own starting time.
    const auto start = now;

    auto sent = guess ("succes\n0");
    // The fields are compared by position as well as by name, so a change in their order fails
    // too.
    const auto form = sent.form();
    ASSERT_EQ (form.size(), 6u);
    const char* names[] = { "username", "answer", "tri", "timespent", "hints", "tries" };
    const char* values[] = { "Ada", "Answer", "5", "0", "0", "0" };
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ (form[i], std::make_pair (std::string (names[i]), std::string (values[i])));

    // The second wrong guess reports the one before it, hence a tries of 1; 4200 ms is cut to 4
    // seconds.
    now = start + juce::RelativeTime::milliseconds (4200);
    sent = guess ("succes\n0");
    EXPECT_EQ (sent.field ("tries"), "1");
    EXPECT_EQ (sent.field ("timespent"), "4");

    // A failed fetch and a rejected creation keep the counters and the clock.
    open ("Failed to connect, status code = 0");
    // The rejected creation replaces the number, so the next guess is for 6, while tries carries
    // on at 2 and the time still runs from the first creation: 9999 ms gives 9.
    open (creation ("6", "Bob", "[3]"));
    now = start + juce::RelativeTime::milliseconds (9999);
    sent = guess ("succes\n0");
    EXPECT_EQ (sent.field ("tri"), "6");
    EXPECT_EQ (sent.field ("tries"), "2");
    EXPECT_EQ (sent.field ("timespent"), "9");
    EXPECT_EQ (sent.field ("hints"), "0");

    // A failed guess is not counted.
    guess ("Database error");
    EXPECT_EQ (result->getText(), "Database error");
    EXPECT_EQ (resultColour(), juce::Colours::red);
    // Three wrong verdicts came before the database error, so 3 shows that the error added
    // nothing.
    EXPECT_EQ (guess ("busy").field ("tries"), "3");

    // An accepted creation starts both again.
    now = start + juce::RelativeTime::seconds (60);
    // The clock is moved on a minute before the creation is accepted. Had the old start been kept,
    // the guess below would report 60 seconds instead of 0.
    open (creation ("7", "Cy"));
    now = now + juce::RelativeTime::milliseconds (500);
    sent = guess ("busy");
    EXPECT_EQ (sent.field ("tries"), "0");
    EXPECT_EQ (sent.field ("timespent"), "0");
}

TEST_F (GuessScreenFixture, timespentIsWholeSecondsTruncatedTowardZero)
{
    // Before any creation was accepted the clock counts from the epoch.
    auto sent = guess ("busy");
    // With a start of zero, 1700000000123 ms is cut to 1700000000 seconds. The number is likewise
    // 0 until a creation sets it.
    EXPECT_EQ (sent.field ("timespent"), "1700000000");
    EXPECT_EQ (sent.field ("tri"), "0");

    open (creation ("5", "Ada"));
    const auto start = now;
    // Each row is an offset from the same start, so guessing does not restart the clock. The
    // negative row separates truncation from rounding down: -1500 ms gives -1, not -2. The 3000
    // after it shows that a clock set back leaves no trace.
    const struct { juce::int64 ms; const char* seconds; } cases[] = {
        { 0, "0" }, { 999, "0" }, { 1000, "1" }, { 1999, "1" }, { 61500, "61" }, { -1500, "-1" }, { 3000, "3" },
    };

    for (auto& c : cases)
    {
        now = start + juce::RelativeTime::milliseconds (c.ms);
        EXPECT_EQ (guess ("busy").field ("timespent"), c.seconds) << c.ms;
    }

    // The largest 64-bit count of milliseconds is still far beyond an int after division by 1000,
    // so the result is held at the int limits in both directions instead of wrapping.
    const auto epoch = juce::Time ((juce::int64) 0);
    EXPECT_EQ (GuessScreen::secondsBetween (epoch, juce::Time (std::numeric_limits<juce::int64>::max())),
               std::numeric_limits<int>::max());
    EXPECT_EQ (GuessScreen::secondsBetween (juce::Time (std::numeric_limits<juce::int64>::max()), epoch),
               std::numeric_limits<int>::min());
}

TEST_F (GuessScreenFixture, twoGuessesBeforeEitherVerdictCarryTheSameTries)
{
    open (creation ("5", "Ada"));
    server.setReply ("TakeAGuess.php", { 200, "succes\n0", "text/plain", 200 });
    // No messages are pumped between the two clicks, so neither verdict has been handled when the
    // second form is filled in. Tries goes up with a wrong verdict, not with a sent guess: both
    // forms carry 0 and the next one carries 2.
    screen->buttonClicked (send);
    screen->buttonClicked (send);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("TakeAGuess.php").size() == 2
                                                     && resultColour() == juce::Colours::black; }));
    ASSERT_TRUE (MessagePump::runUntilQuiet());   // the second verdict

    const auto sent = requestsTo ("TakeAGuess.php");
    EXPECT_EQ (sent[0].field ("tries"), "0");
    EXPECT_EQ (sent[1].field ("tries"), "0");
    EXPECT_EQ (guess ("busy").field ("tries"), "2");
}

TEST_F (GuessScreenFixture, verdictsAnyNumberButZeroIsRight)
{
    // The verdict is the leading integer of the second line, and anything that is not a number
    // reads as 0. 4294967296 is 2 to the power 32, which would become 0 if cut to 32 bits, yet it
    // must count as right. In "succes\n\n5" the second line is empty, so the 5 is not looked at.
    // The status tolerates an extra letter, as in "success", but not a capital S.
    const struct { const char* answer; bool right; bool failed; } cases[] = {
        { "succes\n-1", true, false },
        { "success\n1", true, false },
        { "succes\n 3 points", true, false },
        { "succes\n4294967296", true, false },
        { "succes\n0", false, false },
        { "succes", false, false },          // no verdict line
        { "succes\nabc", false, false },
        { "succes\n\n5", false, false },
        { "succes\n00\r", false, false },
        { "Failed to connect, status code = 0", false, true },
        { "Succes\n1", false, true },
    };

    for (auto& c : cases)
    {
        // An accepted creation sets tries back to 0 and brings the screen back after a right
        // guess, so the rows do not affect each other.
        open (creation ("5", "Ada"));
        answer->setText ("owl");
        guess (c.answer);

        if (c.right)
        {
            EXPECT_TRUE (host->getWelldoneScreen().isVisible()) << c.answer;
            // JUCE paints later children on top, so the last child is the one in front; the user
            // screen is visible beneath it.
            EXPECT_EQ (host->getChildComponent (host->getNumChildComponents() - 1), &host->getWelldoneScreen());
            EXPECT_TRUE (host->getUserScreen().isVisible()) << c.answer;
            EXPECT_FALSE (screen->isVisible()) << c.answer;
            EXPECT_EQ (result->getText(), "Checking answer..") << c.answer;
            // The wait in guess() also ends when this overlay is visible. Left showing, it would
            // end the wait of the next guess before that verdict was handled.
            host->getWelldoneScreen().setVisible (false);
        }
        else if (c.failed)
        {
            EXPECT_EQ (result->getText(), c.answer);
            EXPECT_EQ (resultColour(), juce::Colours::red);
        }
        else
        {
            EXPECT_EQ (result->getText(), "owl is incorrect") << c.answer;
            EXPECT_EQ (resultColour(), juce::Colours::black) << c.answer;
            EXPECT_TRUE (screen->isVisible());
        }

        // Only a wrong verdict counts.
        EXPECT_EQ (guess ("busy").field ("tries"), c.right || c.failed ? "0" : "1") << c.answer;
    }

    // Reopening after a right guess replaces "Checking answer.." at once.
    open (creation ("5", "Ada"));
    guess ("succes\n1");
    // The label still reads "Checking answer.." from the right guess, so the checks below see the
    // new text replace it before the next creation is handled.
    server.setReply ("GetSomethingToGuess.php", { 200, creation ("6", "Bob"), "text/plain", 200 });
    host->showGuessScreen();
    EXPECT_EQ (result->getText(), "Downloading Creation");
    EXPECT_EQ (resultColour(), juce::Colours::orange);
}

TEST_F (GuessScreenFixture, aWrongVerdictNamesTheFieldAsItIsWhenTheVerdictArrives)
{
    open (creation ("5", "Ada"));
    answer->setText ("cat");
    server.setReply ("TakeAGuess.php", { 200, "succes\n0" });
    // Holding the answer guarantees that the field changes after the guess was posted and before
    // its verdict arrives; otherwise the order would depend on timing.
    server.holdAnswers();
    screen->buttonClicked (send);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("TakeAGuess.php").size() == 1; }));
    answer->setText ("dog");
    server.releaseAnswers();

    ASSERT_TRUE (MessagePump::runUntil ([&] { return resultColour() == juce::Colours::black; }));
    EXPECT_EQ (result->getText(), "dog is incorrect");
    // The form was filled in when the button was pressed, while the message reads the field when
    // the verdict arrives, so the two differ.
    EXPECT_EQ (requestsTo ("TakeAGuess.php")[0].field ("answer"), "cat");
    EXPECT_EQ (answer->getText(), "dog");   // never cleared
}

TEST_F (GuessScreenFixture, returnInTheAnswerFieldSendsLikeTheButton)
{
    open (creation ("5", "Ada"));
    server.setReply ("TakeAGuess.php", { 200, "busy" });

    // The texts must arrive exactly as typed: an empty answer is sent too, and the outer spaces
    // are not trimmed.
    const char* typed[] = { "Answer", "", "  two words  " };
    for (auto text : typed)
    {
        // The first row leaves the field alone, to show that its starting text is sent as a guess.
        if (juce::String (text) != "Answer")
            answer->setText (text);

        const auto before = requestsTo ("TakeAGuess.php").size();
        screen->textEditorReturnKeyPressed (*answer);
        ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("TakeAGuess.php").size() > before; }));
        const auto form = requestsTo ("TakeAGuess.php").back().form();
        ASSERT_EQ (form.size(), 6u);
        EXPECT_EQ (form[1], std::make_pair (std::string ("answer"), std::string (text)));
    }

    // Return in any other field sends nothing.
    juce::TextEditor other;
    const auto before = server.requestCount();
    screen->textEditorReturnKeyPressed (other);
    // A request that should not be sent can only be ruled out after waiting, so the count is
    // compared once things are quiet.
    ASSERT_TRUE (MessagePump::runUntilQuiet());
    EXPECT_EQ (server.requestCount(), before);
}

TEST_F (GuessScreenFixture, giveUpGoesHomeAndTellsTheServerNothing)
{
    open (creation ("5", "Ada"));
    guess ("succes\n0");
    // Drops the requests made so far, so that whatever is recorded from here on follows from
    // giving up.
    server.clearRequests();

    // JUCE delivers triggerClick() through the message queue, so nothing has happened yet when it
    // returns and the messages must be pumped.
    giveUp->triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return host->getUserScreen().isVisible(); }));
    EXPECT_FALSE (screen->isVisible());
    ASSERT_TRUE (server.waitForRequests (2));
    ASSERT_TRUE (MessagePump::runUntilQuiet());

    // The two expected paths are the statistics the user screen asks for. A set ignores their
    // order, and a message about giving up would appear as a third path.
    std::set<std::string> paths;
    for (auto& r : server.requests())
        paths.insert (r.path());
    EXPECT_EQ (paths, (std::set<std::string> { "/Kalmora/GetTriStats.php", "/Kalmora/GetGuessStats.php" }));

    // Nothing is cleared until the next creation arrives.
    EXPECT_EQ (result->getText(), "Answer is incorrect");
    EXPECT_EQ (viewer->getTriangles().size(), 1u);
}

//==============================================================================
namespace
{
    // Vertex rows that come back one pixel higher after being written as fractions and read again:
    // 63 returns as 62. The rest of the test treats rows outside this set as unchanged.
    const std::set<int> lossyRows { 63, 125, 126, 127, 250, 252, 254 };

    // Projects p onto the line through a and b and clamps to the segment's ends. From (0, 0) to
    // (10, 0), the point (13, 4) projects to 1.3, is clamped to 1, and so lies 5 from b. The
    // length check avoids dividing by zero when both ends coincide.
    float distanceToSegment (juce::Point<float> p, juce::Point<float> a, juce::Point<float> b)
    {
        const auto ab = b - a;
        const float lengthSquared = ab.getDotProduct (ab);
        const float along = lengthSquared > 0.0f ? juce::jlimit (0.0f, 1.0f, (p - a).getDotProduct (ab) / lengthSquared) : 0.0f;
        return p.getDistanceFrom (a + ab * along);
    }
}

TEST_F (GuessScreenFixture, theViewerShowsWhatTheEditorsPreviewShowed)
{
    auto& triScreen = host->getTriScreen();
    auto* editor = ComponentFinder::child<ShapeShifter> (triScreen, 0);
    auto* upload = ComponentFinder::child<juce::TextButton> (triScreen, 3);
    auto* preview = ComponentFinder::child<juce::TextButton> (triScreen, 4);
    ASSERT_TRUE (editor && upload && preview);

    // The gradient and the ellipse give triangles different colours, so a triangle coloured from
    // the wrong spot is likely to show.
    juce::Image picture (juce::Image::RGB, 640, 480, false);
    {
        juce::Graphics g (picture);
        g.setGradientFill (juce::ColourGradient (juce::Colours::yellow, 0, 0, juce::Colours::purple, 640, 480, true));
        g.fillAll();
        g.setColour (juce::Colours::darkgreen);
        g.fillEllipse (200, 100, 240, 200);
    }
    editor->setImage (picture);
    triScreen.buttonClicked (preview);
    ASSERT_TRUE (editor->isPreviewMode());

    for (bool onLossyRows : { false, true })
    {
        SCOPED_TRACE (onLossyRows ? "vertices on the rows that lose a pixel" : "vertices elsewhere");

        // The remainders spread the nodes in a fixed pattern, the same on every run; the first
        // four nodes stay where they are.
        for (int i = 4; i < ShapeShifter::numNodes; ++i)
        {
            int x = 30 + (i * 97) % 570, y = 20 + (i * 61) % 420;
            // A node's vertex lies 8 pixels below its top, so y + 8 is the row that gets written.
            // One step of 3 is enough to leave any listed row, for example 250 to 253.
            while (lossyRows.count (y + 8) > 0)
                y += 3;
            editor->getNode (i).setTopLeftPosition (x, y);
        }

        if (onLossyRows)
        {
            // Puts one node on each of the seven rows, 70 pixels apart from x = 60 to x = 480.
            // Nodes after these keep the harmless places given above.
            int i = 4;
            for (int row : lossyRows)
            {
                editor->getNode (i).setTopLeftPosition (60 + 70 * (i - 4), row - 8);
                ++i;
            }
        }

        // Both the picture and the triangles are taken before the upload, as the reference for
        // what the viewer shows later.
        const auto before = editor->createComponentSnapshot (editor->getLocalBounds());
        const auto triangles = editor->findTriangles (editor->findEdges());

        // The creation goes up to the server and comes back to the guessing screen.
        server.setReply ("UploadTri.php", { 200, "busy" });
        const auto uploads = requestsTo ("UploadTri.php").size();
        triScreen.buttonClicked (upload);
        ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("UploadTri.php").size() > uploads; }));
        // Feeds the exact text the editor posted back as the creation's data, so writing and
        // reading are tested together.
        open (creation ("3", "Ada", requestsTo ("UploadTri.php").back().field ("data")));
        ASSERT_EQ (result->getText(), "Created by Ada");

        // The same triangles, with exactly the listed rows one pixel up.
        const auto& shown = viewer->getTriangles();
        ASSERT_EQ (shown.size(), triangles.size());
        // Indexes of the triangles with a vertex on a listed row; the pixel comparison below uses
        // them to explain differences.
        std::vector<size_t> moved;

        for (size_t k = 0; k < shown.size(); ++k)
        {
            const auto& t = triangles[k];
            const auto& s = shown[k];
            auto read = [] (int y) { return lossyRows.count (y) > 0 ? y - 1 : y; };
            EXPECT_EQ (std::make_tuple (s.x0, s.y0, s.x1, s.y1, s.x2, s.y2),
                       std::make_tuple (t.x0, read (t.y0), t.x1, read (t.y1), t.x2, read (t.y2))) << k;
            // The expected colour is the source picture's pixel at the centroid of the editor's
            // triangle, made opaque because the uploaded colour has no alpha. The centroid comes
            // from the unshifted vertices, since the colour was chosen before the rows lost a
            // pixel.
            EXPECT_EQ (s.colour, editor->getColourSource().getPixelAt (ShapeShifter::getCentroid (t).x,
                                                                       ShapeShifter::getCentroid (t).y).withAlpha ((juce::uint8) 255));

            if (lossyRows.count (t.y0) + lossyRows.count (t.y1) + lossyRows.count (t.y2) > 0)
                moved.push_back (k);
        }

        // Checks the set-up itself: the first pass must not touch a listed row, and the second
        // must, or it would prove nothing.
        EXPECT_EQ (moved.empty(), ! onLossyRows);

        // Pixels may differ only next to the edges of triangles that lost a pixel.
        const auto after = viewer->createComponentSnapshot (viewer->getLocalBounds());
        int differing = 0, unexplained = 0;

        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
            {
                if (before.getPixelAt (x, y) == after.getPixelAt (x, y))
                    continue;

                ++differing;
                // Distances are measured from the pixel's centre, hence the half.
                const juce::Point<float> p ((float) x + 0.5f, (float) y + 0.5f);
                bool nearMovedEdge = false;

                for (auto k : moved)
                {
                    const auto& t = triangles[k];
                    const juce::Point<float> v[] = { { (float) t.x0, (float) t.y0 }, { (float) t.x1, (float) t.y1 },
                                                     { (float) t.x2, (float) t.y2 } };
                    // The edges are those before the shift, so the margin of 2.5 has to cover the
                    // one-pixel move as well as the soft border of the painted edge. The modulo
                    // closes the triangle, joining vertex 2 to vertex 0.
                    for (int e = 0; e < 3 && ! nearMovedEdge; ++e)
                        nearMovedEdge = distanceToSegment (p, v[e], v[(e + 1) % 3]) <= 2.5f;
                }

                unexplained += nearMovedEdge ? 0 : 1;
            }

        EXPECT_EQ (unexplained, 0) << differing << " pixels differ";
        if (! onLossyRows)
            EXPECT_EQ (differing, 0);
        else
            EXPECT_GT (differing, 0);   // the comparison does see a one-pixel shift

        host->showUserScreen();
    }
}
