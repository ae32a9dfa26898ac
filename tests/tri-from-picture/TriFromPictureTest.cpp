/*
 * Runs the picture-to-triangles command inside the test process and checks its exit codes, its two
 * text streams and the files it leaves. One test bypasses the command and drives the editor
 * directly, comparing automatic node placement with a regular grid on the sample shapes. The
 * others go through a helper that captures the streams, mostly with pictures written into a
 * throwaway folder that disappears with the test. Messages are compared in full, so a change to
 * the wording in the command has to be matched here.
 */
#include "tests/tri-from-picture/TestPictures.h"
#include "tools/tri-from-picture/TriFromPictureCommand.h"
#include "tri/AutoPlacement.h"

#include <gtest/gtest.h>

#include <sstream>

namespace
{
    struct Run
    {
        // Starts at -1 so that a result nobody filled in can't pass for 0, the success code.
        int code = -1;
        std::string out, err;
    };

    // Gives the command string streams in place of the console, so its output and its errors can
    // be compared separately and character by character.
    Run runCommand (const std::vector<std::string>& args)
    {
        std::ostringstream out, err;
        Run run;
        run.code = TriFromPictureCommand::run (args, out, err);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // Makes a uniquely named folder for one test. The temporary member has to stay declared before
    // the folder, because members are initialised in that order and the folder takes its name from
    // it. The destructor removes the folder with everything written into it, even when an ASSERT
    // leaves the test early.
    struct Folder
    {
        juce::TemporaryFile temporary;
        juce::File folder = temporary.getFile();

        Folder()    { folder.createDirectory(); }
        ~Folder()   { folder.deleteRecursively(); }

        juce::File write (const std::string& name, const std::string& bytes) const
        {
            auto file = folder.getChildFile (name);

            if (bytes.empty())
                file.create();   // writing no data would delete the file
            else
                file.replaceWithData (bytes.data(), bytes.size());

            return file;
        }

        std::string path (const std::string& name) const   { return folder.getChildFile (name).getFullPathName().toStdString(); }
    };

    std::string fixture (const char* relative)
    {
        return juce::File (KALMORA_PICTURE_TEST_DIR).getChildFile (relative).getFullPathName().toStdString();
    }
}

//==============================================================================
TEST (TriFromPicture, ResemblesSimpleShapesBetterThanAPlainGrid)
{
    int count = 0;
    const auto* shapes = TestPictures::shapes (count);

    for (int i = 0; i < count; ++i)
    {
        const auto& shape = shapes[i];
        ShapeShifter editor;
        editor.setBounds (0, 0, 640, 480);
        editor.setImage (TestPictures::draw (shape));

        AutoPlacement::moveFreeNodes (editor, NodePlacement::gridVertices (7));
        // Has to be measured before placeNodes moves the same nodes; afterwards the grid layout is
        // gone.
        const double grid = AutoPlacement::meanDifference (editor);
        AutoPlacement::placeNodes (editor);
        const double placed = AutoPlacement::meanDifference (editor);

        std::cout << shape.name << ": placed " << placed << ", grid " << grid << ", ratio " << placed / grid << "\n";
        // A grid that already matched the picture would leave nothing to improve and make the
        // ratio above meaningless, so the shape must give it a real difference. With a grid figure
        // of 10, the placed figure may be 8 at most.
        EXPECT_GT (grid, 1.0) << shape.name;
        EXPECT_LE (placed, 0.8 * grid) << shape.name;
    }
}

TEST (TriFromPicture, WritesTheEditorsTextAndPrintsTheFigures)
{
    int count = 0;
    // Index 2 needs the table of shapes to hold at least three entries.
    const auto& shape = TestPictures::shapes (count)[2];
    const auto image = TestPictures::draw (shape);
    Folder folder;
    const auto picture = folder.write ("house.png", TestPictures::encodePng (image));

    const auto first = runCommand ({ picture.getFullPathName().toStdString(), "-o", folder.path ("house.qdl") });
    ASSERT_EQ (first.code, 0) << first.err;
    EXPECT_EQ (first.err, "");

    // The figures printed are the editor's own measures of the two layouts.
    ShapeShifter editor;
    // The size, the picture and the order of grid first, placement second must match what the
    // command does, or the printed figures differ. PNG is lossless, so the command reads the same
    // pixels as are set here.
    editor.setBounds (0, 0, 640, 480);
    editor.setImage (image);
    AutoPlacement::moveFreeNodes (editor, NodePlacement::gridVertices (7));
    const double grid = AutoPlacement::meanDifference (editor);
    AutoPlacement::placeNodes (editor);
    EXPECT_EQ (first.out, TriFromPictureCommand::describe (AutoPlacement::meanDifference (editor), grid));

    const auto written = folder.folder.getChildFile ("house.qdl").loadFileAsString();
    EXPECT_TRUE (written.startsWith ("[1, ["));
    EXPECT_FALSE (written.containsAnyOf ("\r\n"));

    // The same picture gives the same bytes.
    const auto second = runCommand ({ picture.getFullPathName().toStdString(), "-o", folder.path ("again.qdl") });
    ASSERT_EQ (second.code, 0);
    EXPECT_EQ (folder.folder.getChildFile ("again.qdl").loadFileAsString(), written);
}

TEST (TriFromPicture, BadPicturesAreRefusedWithAReason)
{
    Folder folder;
    int count = 0;
    const auto png = TestPictures::encodePng (TestPictures::draw (TestPictures::shapes (count)[0]));

    // In the first table the reason is the text that follows the path; in the second it is the
    // whole message.
    struct Case
    {
        std::string name, path, reason;
    };

    const auto bomb = fixture ("hostile/png-bomb-20000.png"), noWidth = fixture ("hostile/gif-zero-width.gif");
    const auto missing = folder.path ("nothing-here.gif"), aFolder = folder.folder.getFullPathName().toStdString();

    // The cut file keeps the start of a real PNG, so it is recognised and then reported as
    // damaged, while the text and empty files fail at recognition. The extension doesn't decide:
    // plain text named .png gets the same answer as an empty .jpg.
    const Case cases[] = {
        { "text", folder.write ("notes.png", "this is no picture").getFullPathName().toStdString(), " is not a PNG, JPEG or GIF picture\n" },
        { "empty", folder.write ("empty.jpg", "").getFullPathName().toStdString(), " is not a PNG, JPEG or GIF picture\n" },
        { "truncated", folder.write ("cut.png", png.substr (0, png.size() / 2)).getFullPathName().toStdString(), " is a damaged PNG file\n" },
        { "too many pixels", bomb, " has no pixels or more than 8192 on a side or 33554432 in all\n" },
        { "no width", noWidth, " has no pixels or more than 8192 on a side or 33554432 in all\n" },
    };

    for (const auto& c : cases)
    {
        const auto output = folder.path (c.name + ".qdl");
        const auto run = runCommand ({ c.path, "-o", output });
        EXPECT_EQ (run.code, TriFromPictureCommand::failed) << c.name;
        EXPECT_EQ (run.err, "kalmora-tri-from-picture: " + c.path + c.reason) << c.name;
        EXPECT_EQ (run.out, "") << c.name;
        // A refused picture must not leave an empty or partial output file behind.
        EXPECT_FALSE (juce::File (output).exists()) << c.name;
    }

    // Files that cannot be read at all.
    const Case unreadable[] = {
        { "missing", missing, "kalmora-tri-from-picture: cannot read " + missing + ": No such file or directory\n" },
        { "a folder", aFolder, "kalmora-tri-from-picture: cannot read " + aFolder + ": it is a folder\n" },
    };

    for (const auto& c : unreadable)
    {
        const auto output = folder.path (c.name + ".qdl");
        const auto run = runCommand ({ c.path, "-o", output });
        EXPECT_EQ (run.code, TriFromPictureCommand::failed) << c.name;
        EXPECT_EQ (run.err, c.reason) << c.name;
        EXPECT_FALSE (juce::File (output).exists()) << c.name;
    }

    // A picture is fine but the output cannot be written.
    const auto good = folder.write ("good.png", png).getFullPathName().toStdString();
    // The parent folder doesn't exist, and the command is expected to report that rather than
    // create it.
    const auto nowhere = folder.path ("no-such-folder/out.qdl");
    const auto run = runCommand ({ good, "-o", nowhere });
    EXPECT_EQ (run.code, TriFromPictureCommand::failed);
    EXPECT_EQ (run.err, "kalmora-tri-from-picture: cannot write " + nowhere + "\n");
}

TEST (TriFromPicture, WrongArgumentsShowTheUsage)
{
    // In order: nothing at all, no output option, an output option without its value, no picture,
    // two pictures, and an unknown option.
    for (const auto& args : std::vector<std::vector<std::string>> { {}, { "a.png" }, { "a.png", "-o" }, { "-o", "a.qdl" },
                                                                    { "a.png", "b.png", "-o", "a.qdl" }, { "a.png", "--size", "-o", "a.qdl" } })
    {
        const auto run = runCommand (args);
        EXPECT_EQ (run.code, TriFromPictureCommand::badArguments) << args.size();
        EXPECT_NE (run.err.find ("usage: kalmora-tri-from-picture"), std::string::npos);
    }

    // Help that was asked for goes to the output stream; after wrong arguments the usage is looked
    // for in the error stream.
    EXPECT_EQ (runCommand ({ "--help" }).out, TriFromPictureCommand::usage());
    EXPECT_EQ (runCommand ({ "--version" }).code, 0);
}
