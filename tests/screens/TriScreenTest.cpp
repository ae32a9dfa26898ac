/*
 * Exercises the creation screen against a recording server: fetching a subject, searching for it,
 * downloading a picture into the editor, switching the preview and uploading the result. Helpers
 * in the fixture perform one round trip each, first setting the reply, then acting, then pumping
 * messages until the labels show that the answer was handled. Label colours double as progress
 * signs, with orange for a request under way and red for a failure. Editor, subject number and
 * status text live on between visits to the screen, so several tests depend on the order of their
 * steps.
 */
#include "app/MainContentComponent.h"
#include "app/Settings.h"
#include "net/ServerAddress.h"
#include "tests/support/ComponentFinder.h"
#include "tests/support/HostTest.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingServer.h"
#include "tests/support/StubOpener.h"
#include "BinaryData.h"
#include "WidgetLayout.h"

#include <gtest/gtest.h>

#include <cstdlib>

//==============================================================================
namespace
{
    const juce::String sorry = "Sorry, couldn't load URL as an Image, please try another one.";

    std::string encodePng (const juce::Image& image)
    {
        // The PNG is carried in a std::string with an explicit length, because its bytes include
        // zeros that would cut off a C string.
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        return std::string ((const char*) out.getData(), out.getDataSize());
    }

    juce::Image solidPicture (int w, int h, juce::Colour colour)
    {
        // The image need not be cleared on creation, since fillAll paints every pixel.
        juce::Image image (juce::Image::RGB, w, h, false);
        juce::Graphics g (image);
        g.fillAll (colour);
        return image;
    }

    /** True when both pictures agree on a 16-pixel grid. */
    bool samePixels (const juce::Image& a, const juce::Image& b)
    {
        // Pictures of different size count as different, which also keeps the loop below within
        // the bounds of both. For a 640 by 480 picture the loop compares 40 by 30 points, 1200 in
        // all.
        if (a.getBounds() != b.getBounds())
            return false;

        for (int y = 0; y < a.getHeight(); y += 16)
            for (int x = 0; x < a.getWidth(); x += 16)
                if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                    return false;

        return true;
    }

    int deadPort()
    {
        // The server exists only to obtain a port number. It is destroyed on return, after the
        // number has been read, so a later connection to that port finds nobody listening.
        RecordingServer closed;
        return closed.port();   // free again once the server is gone
    }

    //==============================================================================
    struct TriScreenFixture : public HostTest
    {
        // Like the other pointers here, borrowed from the host and filled in by SetUp.
        TriScreen* screen = nullptr;
        ShapeShifter* editor = nullptr;
        juce::Label* subject = nullptr;
        juce::TextButton* search = nullptr;
        juce::TextButton* upload = nullptr;
        juce::TextButton* preview = nullptr;
        juce::TextButton* back = nullptr;
        juce::TextEditor* address = nullptr;
        juce::TextButton* download = nullptr;
        juce::Label* status = nullptr;

        void SetUp() override
        {
            // The base class has to set up the host before the screen can be fetched from it.
            // Unlike the start screen's fixture, this one leaves the requests recorded so far in
            // place, so the tests filter by path or clear them themselves.
            HostTest::SetUp();
            screen = &host->getTriScreen();

            // The children in the order the screen adds them.
            editor   = ComponentFinder::child<ShapeShifter> (*screen, 0);
            subject  = ComponentFinder::child<juce::Label> (*screen, 1);
            search   = ComponentFinder::child<juce::TextButton> (*screen, 2);
            upload   = ComponentFinder::child<juce::TextButton> (*screen, 3);
            preview  = ComponentFinder::child<juce::TextButton> (*screen, 4);
            back     = ComponentFinder::child<juce::TextButton> (*screen, 5);
            address  = ComponentFinder::child<juce::TextEditor> (*screen, 6);
            download = ComponentFinder::child<juce::TextButton> (*screen, 7);
            status   = ComponentFinder::child<juce::Label> (*screen, 8);
            ASSERT_TRUE (editor && subject && search && upload && preview && back && address && download && status);
        }

        // The text colour serves as the state of a request: while it is orange, the answer has not
        // been handled yet.
        static juce::Colour colourOf (juce::Label* label) { return label->findColour (juce::Label::textColourId); }

        // Returns copies in order of arrival, so back() is the latest request to that endpoint and
        // a result stays valid when the server's list changes. Requests to other endpoints, such
        // as those of a login, are left out.
        std::vector<RecordingServer::Request> requestsTo (const std::string& endpoint) const
        {
            std::vector<RecordingServer::Request> found;
            for (auto& r : server.requests())
                if (r.path() == "/Kalmora/" + endpoint)
                    found.push_back (r);
            return found;
        }

        /** Logs in, opens the creation screen and waits until the subject answer is handled. */
        void open (const std::string& subjectAnswer, const juce::String& player = "Ada")
        {
            // Must be in place before the screen is shown, as opening it is what sends the subject
            // request.
            server.setReply ("GetSubject.php", { 200, subjectAnswer });
            // A player who is already logged in is not logged in again, so repeated calls add only
            // a new subject.
            if (host->getUsername() != player)
                host->logIn (player);

            const auto before = requestsTo ("GetSubject.php").size();
            host->showTriScreen();
            // Both conditions are needed. The count alone is met as soon as the request arrives,
            // before its answer is handled, and the colour alone could still be left over from the
            // previous subject.
            ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("GetSubject.php").size() > before
                                                             && colourOf (subject) != juce::Colours::orange; }));
        }

        /** Presses "Upload Tri" and waits until its answer is handled; returns the request sent. */
        RecordingServer::Request uploadWith (const std::string& answer)
        {
            server.setReply ("UploadTri.php", { 200, answer });
            const auto before = requestsTo ("UploadTri.php").size();
            screen->buttonClicked (upload);
            // Waits for the text to change and not for the colour, because an accepted upload
            // empties the status but leaves it orange. EXPECT is used since this function returns
            // a value.
            EXPECT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("UploadTri.php").size() > before
                                                             && status->getText() != "Uploading your Creation.."; }));
            EXPECT_TRUE (MessagePump::runUntilQuiet());
            return requestsTo ("UploadTri.php").back();
        }

        /** Types an address, presses "Download Image" and waits for the status to settle. */
        void downloadFrom (const juce::String& text)
        {
            address->setText (text);
            // Called directly instead of through triggerClick, which only posts the click. The
            // status therefore has its new colour before the wait begins, and a red or green left
            // from an earlier download cannot end it early.
            screen->buttonClicked (download);
            // The result is not checked here, so callers have to verify the text and colour
            // themselves.
            MessagePump::runUntil ([&] { return colourOf (status) != juce::Colours::orange; }, 15000);
        }

        juce::Image explanationCanvas() const
        {
            // A fresh editor shows the explanation picture, so it supplies the expected image. It
            // gets the 640 by 480 size so that its picture can be compared with the real editor's;
            // the returned image shares its pixel data by reference count and outlives the local
            // editor.
            ShapeShifter reference;
            reference.setBounds (0, 0, 640, 480);
            return reference.getPicture();
        }
    };
}

//==============================================================================
TEST_F (TriScreenFixture, startsWithItsWidgetsInPlaceAndSendsNothing)
{
    using Layout = WidgetLayout::TriScreen;
    const struct { const char* what; juce::Component* child; juce::Rectangle<int> bounds; } layout[] = {
        { "editor", editor, Layout::shapeShifter },      { "preview", preview, Layout::previewButton },
        { "subject", subject, Layout::subjectLabel },    { "search", search, Layout::searchButton },
        { "address", address, Layout::urlEditor },       { "download", download, Layout::downloadButton },
        { "status", status, Layout::statusLabel },       { "upload", upload, Layout::uploadButton },
        { "back", back, Layout::backButton },
    };

    for (auto& l : layout)
        EXPECT_EQ (l.child->getBounds(), l.bounds) << l.what;

    EXPECT_EQ (search->getButtonText(), "Search on Google Images");
    EXPECT_EQ (upload->getButtonText(), "Upload Tri");
    EXPECT_EQ (preview->getButtonText(), "Preview");
    EXPECT_EQ (back->getButtonText(), "Go Back");
    EXPECT_EQ (download->getButtonText(), "Download Image");
    EXPECT_EQ (address->getText(), "URL to Image");
    // Zero means that no masking character is set, so the address is shown as typed.
    EXPECT_EQ (address->getPasswordCharacter(), (juce::juce_wchar) 0);
    EXPECT_FALSE (address->isMultiLine());
    EXPECT_EQ (subject->getText(), "");
    EXPECT_EQ (status->getText(), "");
    EXPECT_FALSE (screen->isVisible());
    EXPECT_TRUE (requestsTo ("GetSubject.php").empty());

    // The background is drawn unscaled from the top-left corner.
    const auto background = juce::ImageCache::getFromMemory (BinaryData::bgtri_jpg, BinaryData::bgtri_jpgSize);
    // The snapshot paints the child widgets too, so the sample points have to lie where no widget
    // covers the background. Equal coordinates in both images are what proves the picture is
    // neither scaled nor shifted.
    const auto snapshot = screen->createComponentSnapshot (screen->getLocalBounds());
    for (auto p : { juce::Point<int> (5, 5), juce::Point<int> (1000, 560), juce::Point<int> (720, 20) })
        EXPECT_EQ (snapshot.getPixelAt (p.x, p.y), background.getPixelAt (p.x, p.y)) << p.toString();
}

TEST_F (TriScreenFixture, openingAsksForASubjectBeforeTheScreenShows)
{
    server.setReply ("GetSubject.php", { 200, "succes,1,cat", "text/plain", 300 });
    host->logIn ("Ada");
    host->showTriScreen();

    // Read before any messages are pumped, so the placeholder must be set while showTriScreen
    // runs.
    EXPECT_EQ (subject->getText(), "Loading new Subject");
    EXPECT_EQ (colourOf (subject), juce::Colours::orange);
    // The total also counts the requests sent before the subject's, which is why that one is then
    // picked out by path.
    ASSERT_TRUE (server.waitForRequests (4));
    const auto asked = requestsTo ("GetSubject.php");
    ASSERT_EQ (asked.size(), 1u);
    EXPECT_EQ (asked[0].method, "POST");
    EXPECT_EQ (asked[0].body, "");
    EXPECT_TRUE (MessagePump::runUntil ([&] { return subject->getText() == "cat"; }));
}

TEST_F (TriScreenFixture, subjectAnswersSetTheNumberTheUploadSends)
{
    const juce::Colour black = juce::Colours::black, red = juce::Colours::red;
    // The rows build on one another, so their order matters. An accepted answer sets the number,
    // even to 0 when it has none, while a failed one keeps the number of the row before: the last
    // three rows still upload the 4294967295 that -1 became as an unsigned 32-bit value. In "
    // \t+12abc" the leading blanks and the plus sign are skipped and reading stops at the a,
    // giving 12.
    const struct { const char* answer; const char* shown; juce::Colour colour; const char* uploaded; } cases[] = {
        { "succes,17,cat", "cat", black, "17" },
        { "succes", "", black, "0" },
        { "succes,5,cat, dog,x", "cat", black, "5" },      // a comma ends the subject
        { "success,42,tree", "tree", black, "42" },        // only the first six characters count
        { "succes, \t+12abc,x", "x", black, "12" },
        { "succes,,,", "", black, "0" },
        { "succes,-1,y\n", "y\n", black, "4294967295" },   // read like strtol, stored unsigned
        { "Failed to connect, status code = 0", "Failed to connect, status code = 0", red, "4294967295" },
        { "Succes,3,z", "Succes,3,z", red, "4294967295" },
        { "", "", red, "4294967295" },
    };

    const auto explanation = explanationCanvas();

    for (auto& c : cases)
    {
        // Every answer, failed or not, puts the explanation back into the editor.
        editor->setImage (solidPicture (64, 48, juce::Colours::teal));
        // Makes sure the editor really shows something else first; otherwise the comparison after
        // opening would pass even if nothing had been put back.
        ASSERT_FALSE (samePixels (editor->getPicture(), explanation));

        open (c.answer);
        EXPECT_EQ (subject->getText(), c.shown) << c.answer;
        EXPECT_EQ (colourOf (subject), c.colour) << c.answer;
        EXPECT_TRUE (samePixels (editor->getPicture(), explanation)) << c.answer;

        // The subject number is not visible on the screen, so an upload is used to read it. The
        // answer is a refusal, which keeps the creation screen open for the next row.
        const auto sent = uploadWith ("not now");
        EXPECT_EQ (sent.field ("answer"), c.uploaded) << c.answer;
    }
}

TEST_F (TriScreenFixture, searchOpensTheSubjectAsOneEscapedQueryValue)
{
    // Has to exist before the first click, because the opened addresses are read from it.
    StubOpener stub;
    const auto page = Settings::getInstance().searchPageAddress;

    // Before any subject has arrived the query is empty.
    screen->buttonClicked (search);
    EXPECT_EQ (stub.opened (1), juce::StringArray (page + "search?q=&source=lnms&tbm=isch"));

    open ("succes,8,cats & dogs #1+2/caf\xc3\xa9");
    screen->buttonClicked (search);

    // A failed subject request keeps the previous subject for the search.
    open ("Failed to connect, status code = 0");
    search->triggerClick();

    // An unescaped & would end the q value after "cats", and an unescaped # would turn the rest
    // into a fragment. The last letter becomes two escapes, %C3%A9, because its UTF-8 bytes are
    // escaped one by one.
    const auto escaped = page + "search?q=cats%20%26%20dogs%20%231%2B2%2Fcaf%C3%A9&source=lnms&tbm=isch";
    juce::StringArray expected;
    expected.add (page + "search?q=&source=lnms&tbm=isch");
    expected.add (escaped);
    expected.add (escaped);
    EXPECT_EQ (stub.opened (3), expected);
    // The label shows the error while the search still used the old subject, so the search must
    // not take its text from the label.
    EXPECT_EQ (subject->getText(), "Failed to connect, status code = 0");
}

// Needs no host, since makeSearchAddress is static and depends only on its two arguments. Letters,
// digits and the characters - _ . ~ pass unchanged; a percent sign is itself escaped, so "100%"
// becomes "100%25".
TEST (TriScreenSearchAddress, escapesEverythingButUnreservedCharacters)
{
    const struct { const char* subject; const char* query; } cases[] = {
        { "", "" },
        { "tree", "tree" },
        { "Big_red-car.~", "Big_red-car.~" },
        { "a b", "a%20b" },
        { "a+b&source=x#y", "a%2Bb%26source%3Dx%23y" },
        { "100% \"sure\"", "100%25%20%22sure%22" },
        { "na\xc3\xafve", "na%C3%AFve" },
    };

    for (auto& c : cases)
        EXPECT_EQ (TriScreen::makeSearchAddress ("https://search.example/", juce::String::fromUTF8 (c.subject)),
                   juce::String ("https://search.example/search?q=") + c.query + "&source=lnms&tbm=isch")
            << c.subject;
}

TEST_F (TriScreenFixture, downloadsShowTheirStatusAndFillTheEditor)
{
    // PNG is lossless, so this exact colour can be expected back from the editor's pixels.
    const auto colour = juce::Colour (200, 30, 60);
    server.setReply ("/red.png", { 200, encodePng (solidPicture (320, 240, colour)), "image/png" });
    server.setReply ("/page.html", { 200, "<html><body>no picture</body></html>", "text/html" });
    open ("succes,1,apple");

    // Rejected addresses reach nobody.
    for (auto text : { "URL to Image", "", "file:///etc/passwd", "me@example.org" })
    {
        server.clearRequests();
        // All four addresses give the same message, so the old text must go first or the wait
        // below would end before the posted click has been handled.
        status->setText ("", juce::dontSendNotification);
        address->setText (text);
        download->triggerClick();
        EXPECT_TRUE (MessagePump::runUntil ([&] { return status->getText().isNotEmpty(); })) << text;
        EXPECT_EQ (status->getText(), "Please use a valid web address") << text;
        EXPECT_EQ (colourOf (status), juce::Colours::red) << text;
        // Gives a request that should not exist the time to reach the server before the count is
        // read.
        ASSERT_TRUE (MessagePump::runUntilQuiet());
        EXPECT_EQ (server.requestCount(), 0u) << text;
    }

    // A picture: orange while under way, then the picture in the editor and a green "Succes".
    address->setText (juce::String (server.address()) + "/red.png");
    screen->buttonClicked (download);
    EXPECT_EQ (status->getText(), "Downloading...");
    EXPECT_EQ (colourOf (status), juce::Colours::orange);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return colourOf (status) != juce::Colours::orange; }, 15000));
    EXPECT_EQ (status->getText(), "Succes");
    EXPECT_EQ (colourOf (status), juce::Colours::green);
    // The centre of the 640 by 480 editor. The 320 by 240 picture is enlarged exactly twofold, so
    // the corner sampled next must have the same colour, with no border.
    EXPECT_EQ (editor->getPicture().getPixelAt (320, 240), colour);
    EXPECT_EQ (editor->getPicture().getPixelAt (10, 10), colour);   // a 4:3 picture fills the editor
    EXPECT_EQ (server.requests().back().method, "GET");

    // Failures are red and leave the picture alone.
    const struct { juce::String url; juce::String text; } failures[] = {
        { juce::String (server.address()) + "/page.html", sorry },
        { "http://127.0.0.1:" + juce::String (deadPort()) + "/red.png", "Failed to connect, status code = 0" },
        { "ftp://127.0.0.1:" + juce::String (server.port()) + "/red.png", "Failed to connect, status code = 0" },
    };

    for (auto& f : failures)
    {
        // The three fail at different points: the page arrives with status 200 but is not a
        // picture, the closed port refuses the connection, and the ftp address names the running
        // server's port but gets no answer from it as a picture download. The red picture loaded
        // above must survive each of them.
        downloadFrom (f.url);
        EXPECT_EQ (status->getText(), f.text) << f.url;
        EXPECT_EQ (colourOf (status), juce::Colours::red) << f.url;
        EXPECT_EQ (editor->getPicture().getPixelAt (320, 240), colour) << f.url;
    }
}

TEST_F (TriScreenFixture, previewCaptionNamesTheOtherModeHoweverTheModeChanged)
{
    open ("succes,1,apple");
    ASSERT_FALSE (editor->isPreviewMode());
    EXPECT_EQ (preview->getButtonText(), "Preview");

    bool previewing = false;   // the mode every step is expected to leave
    // Reads previewing by reference, so a step has to update that variable before calling this.
    // The caption names the mode the next click leads to: while previewing it says "Edit" and the
    // editor's nodes are hidden.
    auto expectMode = [&] (const std::string& where)
    {
        EXPECT_EQ (editor->isPreviewMode(), previewing) << where;
        EXPECT_EQ (editor->getNode (10).isVisible(), ! previewing) << where;
        EXPECT_EQ (preview->getButtonText(), juce::String (previewing ? "Edit" : "Preview")) << where;
    };

    // Two clicks: "Edit", then back to "Preview" and editing.
    preview->triggerClick();
    // triggerClick only posts the click, so it has to be delivered before the mode is checked; the
    // direct buttonClicked call below needs no such step.
    ASSERT_TRUE (MessagePump::deliverPosted());
    previewing = true;
    expectMode ("first click");
    screen->buttonClicked (preview);
    previewing = false;
    expectMode ("second click");

    // s: the space bar in the editor; b: a click on the button.
    for (std::string steps : { "s", "b", "sb", "bs", "ss", "sbs", "bsb", "ssb", "bbs", "sbb" })
    {
        // The mode carries over from one string to the next. The ten strings make 23 switches, an
        // odd number, so a start in editing ends in preview, as the assertion after the loop
        // requires; a changed list must keep the total odd.
        for (size_t i = 0; i < steps.size(); ++i)
        {
            if (steps[i] == 's')
                EXPECT_TRUE (editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
            else
                screen->buttonClicked (preview);

            previewing = ! previewing;
            expectMode (steps + " step " + std::to_string (i + 1));
        }
    }

    // Neither a new subject, nor another player, nor leaving the screen touches mode or caption.
    ASSERT_TRUE (previewing);
    back->triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return ! screen->isVisible(); }));
    // The name differs from the current player's, so open logs Bob in before it shows the screen
    // again.
    open ("succes,2,pear", "Bob");
    expectMode ("next Tri, next player");
    editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));
    previewing = false;
    expectMode ("space bar for the next player");

    // Keys that do not switch the mode leave the caption alone.
    editor->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey, juce::ModifierKeys::shiftModifier, 0));
    expectMode ("shift+space");
}

TEST_F (TriScreenFixture, uploadSendsItsFieldsInOrderAndShowsTheAnswer)
{
    // The name contains an ampersand and spaces, so an upload that failed to escape its values
    // would break the form into the wrong fields.
    open ("succes,31,lighthouse", "Ada & Bob");
    editor->setImage (solidPicture (640, 480, juce::Colours::orange));

    server.setReply ("UploadTri.php", { 200, "Could not store the Tri", "text/plain", 200 });
    screen->buttonClicked (upload);
    EXPECT_EQ (status->getText(), "Uploading your Creation..");
    EXPECT_EQ (colourOf (status), juce::Colours::orange);
    // Waiting for the colour works here because the answer is a refusal, which turns the status
    // red.
    ASSERT_TRUE (MessagePump::runUntil ([&] { return colourOf (status) != juce::Colours::orange; }));

    auto sent = requestsTo ("UploadTri.php");
    ASSERT_EQ (sent.size(), 1u);
    const auto form = sent[0].form();
    ASSERT_EQ (form.size(), 3u);
    EXPECT_EQ (form[0], std::make_pair (std::string ("username"), std::string ("Ada & Bob")));
    EXPECT_EQ (form[1], std::make_pair (std::string ("answer"), std::string ("31")));
    EXPECT_EQ (form[2].first, "data");
    EXPECT_EQ (form[2].second, editor->getTriData().toStdString());
    // rfind with position 0 can match only at the very start, so this checks how the data begins.
    EXPECT_EQ (form[2].second.rfind ("[1, [", 0), 0u);

    // A refusal is shown in red and the creation stays for another try.
    EXPECT_EQ (status->getText(), "Could not store the Tri");
    EXPECT_EQ (colourOf (status), juce::Colours::red);
    EXPECT_TRUE (screen->isVisible());
    EXPECT_EQ (editor->getPicture().getPixelAt (320, 240), juce::Colours::orange);

    // Accepted: home, an empty status (colour untouched), and the thank-you overlay on top.
    uploadWith ("succes\nThank you");
    EXPECT_FALSE (screen->isVisible());
    EXPECT_TRUE (host->getUserScreen().isVisible());
    EXPECT_EQ (status->getText(), "");
    EXPECT_EQ (colourOf (status), juce::Colours::orange);
    EXPECT_TRUE (host->getThanksScreen().isVisible());
    // JUCE draws later children on top of earlier ones, so being the last child puts the overlay
    // in front.
    EXPECT_EQ (host->getChildComponent (host->getNumChildComponents() - 1), &host->getThanksScreen());

    // Coming back shows a new subject, the old address and the old status.
    address->setText ("http://pictures.example/a.png");
    // The current player is "Ada & Bob" and open defaults to "Ada", so this also logs in someone
    // else; the address and the status outlast that change as well.
    open ("succes,32,harbour");
    EXPECT_EQ (address->getText(), "http://pictures.example/a.png");
    EXPECT_EQ (status->getText(), "");
}

TEST_F (TriScreenFixture, goBackCancelsNothing)
{
    open ("succes,5,kite");
    server.setReply ("UploadTri.php", { 200, "succes" });
    // Only now, after open has received its subject; held any earlier, that answer would never
    // arrive and open would fail.
    server.holdAnswers();
    upload->triggerClick();
    // Makes sure the upload has reached the server before the player leaves, so that its answer is
    // truly outstanding.
    ASSERT_TRUE (MessagePump::runUntil ([&] { return requestsTo ("UploadTri.php").size() == 1; }));

    back->triggerClick();
    ASSERT_TRUE (MessagePump::runUntil ([&] { return host->getUserScreen().isVisible(); }));
    EXPECT_FALSE (screen->isVisible());
    // The answer is still held back, so the overlay can appear only after the release below.
    EXPECT_FALSE (host->getThanksScreen().isVisible());

    // The upload's answer still applies when it comes.
    server.releaseAnswers();
    EXPECT_TRUE (MessagePump::runUntil ([&] { return host->getThanksScreen().isVisible(); }));
    EXPECT_EQ (status->getText(), "");
}
