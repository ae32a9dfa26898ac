#include "app/MainContentComponent.h"
#include "tests/support/ComponentFinder.h"
#include "tests/support/FakeInput.h"
#include "tests/support/HostTest.h"
#include "tests/support/MessagePump.h"
#include "tests/tri-from-picture/TestPictures.h"
#include "tools/tri-from-picture/TriFromPictureCommand.h"
#include "tri/AutoPlacement.h"

#include <gtest/gtest.h>

#include <sstream>

//==============================================================================
// A player who downloads the same picture into the creation screen, drags every free node to
// where the command puts it and presses S saves exactly the command's file.
TEST_F (HostTest, TriFromPictureWritesWhatTheEditorSavesForTheSameNodes)
{
    int count = 0;
    const auto& shape = TestPictures::shapes (count)[1];
    const auto png = TestPictures::encodePng (TestPictures::draw (shape));

    juce::TemporaryFile temporary;
    const auto folder = temporary.getFile();
    ASSERT_TRUE (folder.createDirectory());
    const auto pictureFile = folder.getChildFile ("star.png");
    ASSERT_TRUE (pictureFile.replaceWithData (png.data(), png.size()));
    const auto commandFile = folder.getChildFile ("star.qdl");

    std::ostringstream out, err;
    ASSERT_EQ (TriFromPictureCommand::run ({ pictureFile.getFullPathName().toStdString(), "-o",
                                             commandFile.getFullPathName().toStdString() }, out, err), 0) << err.str();

    // The creation screen, with the picture downloaded into its editor.
    server.setReply ("GetSubject.php", { 200, "succes,7,star" });
    server.setReply ("/star.png", { 200, png, "image/png" });
    host->logIn ("Ada");
    host->showTriScreen();
    auto& screen = host->getTriScreen();
    auto* editor = ComponentFinder::child<ShapeShifter> (screen, 0);
    auto* subject = ComponentFinder::child<juce::Label> (screen, 1);
    auto* address = ComponentFinder::child<juce::TextEditor> (screen, 6);
    auto* download = ComponentFinder::child<juce::TextButton> (screen, 7);
    auto* status = ComponentFinder::child<juce::Label> (screen, 8);
    ASSERT_TRUE (editor && subject && address && download && status);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return subject->getText() == "star"; }));

    address->setText (juce::String (server.address()) + "/star.png");
    screen.buttonClicked (download);
    ASSERT_TRUE (MessagePump::runUntil ([&] { return status->getText() == "Succes"; }, 15000));

    // Each free node dragged by the mouse, grabbed at its centre, to its computed place.
    const auto vertices = AutoPlacement::computeFreeVertices (*editor);
    ASSERT_EQ (vertices.size(), 45u);

    for (int i = 4; i < ShapeShifter::numNodes; ++i)
    {
        auto& node = editor->getNode (i);
        const juce::Point<int> target (vertices[(size_t) (i - 4)].x, vertices[(size_t) (i - 4)].y);
        const juce::Point<float> centre (8.0f, 8.0f);
        node.mouseDown (FakeInput::mouseEvent (node, centre));
        node.mouseDrag (FakeInput::mouseEvent (node, centre + (target - node.getVertex()).toFloat(), true));
        ASSERT_EQ (node.getVertex(), target) << "node " << i;
    }

    // S writes through saveToFolder into the desktop's folder; here into the test's own.
    const auto saved = editor->saveToFolder (folder.getChildFile ("quendle"));
    juce::MemoryBlock editorBytes, commandBytes;
    ASSERT_TRUE (saved.loadFileAsData (editorBytes));
    ASSERT_TRUE (commandFile.loadFileAsData (commandBytes));
    EXPECT_GT (commandBytes.getSize(), 1000u);
    EXPECT_TRUE (editorBytes == commandBytes);

    folder.deleteRecursively();
}
