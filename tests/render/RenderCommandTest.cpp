/*
 * Runs the render command in-process, with string streams in place of standard input, output and
 * error, and checks the exit code, the texts and the files left behind. A test writes its input
 * into the fixture's temporary folder or pipes it in, runs the command and reads the result back,
 * decoding PNGs to look at single pixels. The expected codes are 0 for success, 1 when reading,
 * parsing or writing fails, and 2 for bad arguments or a PNG bound for a terminal.
 */
#include "render/RenderCommand.h"
#include "tests/render/DecodedPng.h"

#include "ProgramVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace
{
    // The corners are fractions of the picture: at 640x480 they land on (64,48), (576,48) and
    // (320,432), at 100x50 on (10,5), (90,5) and (50,45). The pixels sampled in the tests are
    // chosen from these numbers.
    const std::string redTriangle = "[1, [0.1, 0.1, 0.9, 0.1, 0.5, 0.9, 255, 0, 0]]";

    /** A folder of its own for each test, removed afterwards. */
    class RenderCommandTest : public ::testing::Test
    {
    protected:
        fs::path folder;

        void SetUp() override
        {
            // mkdtemp replaces the X's in place, so it needs a writable string, and the folder is
            // known only after the call. A fatal failure here makes GoogleTest skip the test body.
            std::string pattern = (fs::temp_directory_path() / "kalmora-render-test-XXXXXX").string();
            ASSERT_NE (::mkdtemp (pattern.data()), nullptr);
            folder = pattern;
        }

        void TearDown() override
        {
            // The overload with an error code keeps a failed removal from throwing out of the
            // teardown.
            std::error_code ignored;
            fs::remove_all (folder, ignored);
        }

        fs::path write (const std::string& name, const std::string& content)
        {
            const auto path = folder / name;
            // The temporary stream closes at the end of this statement, so the content is in the
            // file before the path is returned. Binary mode keeps the bytes unchanged.
            std::ofstream (path, std::ios::binary) << content;
            return path;
        }

        static std::string read (const fs::path& path)
        {
            // A file that cannot be opened reads as no bytes, so the caller's check of the content
            // or picture size fails instead of this helper.
            std::ifstream in (path, std::ios::binary);
            return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
        }

        struct Run
        {
            int code;
            std::string out, err;
        };

        // The arguments go in without a program name. By default the input is empty and the output
        // does not count as a terminal.
        static Run run (const std::vector<std::string>& args, const std::string& input = {}, bool terminal = false)
        {
            std::istringstream in (input);
            std::ostringstream out, err;
            const auto code = RenderCommand::run (args, in, out, err, terminal);
            return { code, out.str(), err.str() };
        }
    };
}

//==============================================================================
TEST_F (RenderCommandTest, VersionAndHelp)
{
    const auto version = run ({ "--version" });
    EXPECT_EQ (version.code, 0);
    EXPECT_EQ (version.out, std::string ("kalmora-render ") + kalmora::programVersion + "\n");

    const auto help = run ({ "--help" });
    EXPECT_EQ (help.code, 0);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ (help.out.rfind ("usage: kalmora-render", 0), 0u) << help.out;
    EXPECT_NE (help.out.find ("--size WxH"), std::string::npos);
    EXPECT_TRUE (help.err.empty());
}

TEST_F (RenderCommandTest, BadArgumentsExitWithTwoAndTheUsage)
{
    // The input is valid, so only the arguments can cause the refusal. Sizes of the right form but
    // out of range, such as 4097x10, get a different message from those that do not parse, such as
    // x480.
    const auto input = write ("a.qdl", redTriangle).string();
    const struct
    {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        { { input, "--size", "0x480" }, "The picture size must be from 1x1 to 4096x4096" },
        { { input, "--size", "4097x10" }, "The picture size must be from 1x1 to 4096x4096" },
        { { input, "--size", "640" }, "--size needs WIDTHxHEIGHT" },
        { { input, "--size", "x480" }, "--size needs WIDTHxHEIGHT" },
        { { input, "--size", "-5x4" }, "--size needs WIDTHxHEIGHT" },
        { { input, "--format", "jpg" }, "--format is png or svg" },
        { { input, "-o" }, "-o needs a value" },
        { { input, "--bogus" }, "unknown option --bogus" },
        { { input, input }, "only one input file" },
        { { input, "-o", (folder / "out.jpg").string() }, "cannot tell the format of" },
    };

    for (const auto& c : cases)
    {
        const auto result = run (c.args);
        EXPECT_EQ (result.code, 2) << c.message;
        EXPECT_NE (result.err.find ("kalmora-render: " + c.message), std::string::npos) << result.err;
        EXPECT_TRUE (result.out.empty());
    }

    // Neither the named output nor a.png, the default beside a.qdl, may exist after a refusal.
    EXPECT_FALSE (fs::exists (folder / "out.jpg"));
    EXPECT_FALSE (fs::exists (folder / "a.png"));
}

TEST_F (RenderCommandTest, OptionValuesInEitherFormAndTheEndOfOptions)
{
    // Each row gives the exit code and a piece of text to look for in each stream. In the row "-o
    // --format svg", -o takes "--format" as its file name, so no format option is left and the
    // name has no known ending.
    const struct
    {
        std::vector<std::string> args;
        int code;
        std::string inOut, inErr;
    } cases[] = {
        { { "--format=svg" }, 0, "<svg ", "" },
        { { "--output=-", "--size=100x50", "--format", "SVG" }, 0, "width=\"100\" height=\"50\"", "" },
        // A value is taken as it stands, even one that starts with '-'.
        { { "-o", "-", "--format", "svg" }, 0, "<svg ", "" },
        { { "-o", "--format", "svg" }, 2, "", "kalmora-render: cannot tell the format of --format" },
        // After "--" everything is a file.
        { { "--", "--bogus" }, 1, "", "kalmora-render: cannot read --bogus" },
        { { "--format", "svg", "--", "-" }, 0, "<svg ", "" },
        { { "--", "-", "-h" }, 2, "", "kalmora-render: only one input file, got - and -h" },
        { { "--format=jpg" }, 2, "", "kalmora-render: --format is png or svg" },
        { { "--size=" }, 2, "", "kalmora-render: --size needs a value" },
    };

    for (const auto& c : cases)
    {
        // The triangle is piped in for each row, so those that name no file, or name "-", have
        // something to draw.
        const auto result = run (c.args, redTriangle);
        EXPECT_EQ (result.code, c.code) << c.args[0] << " " << result.err;
        EXPECT_NE (result.out.find (c.inOut), std::string::npos) << c.args[0];
        EXPECT_NE (result.err.find (c.inErr), std::string::npos) << result.err;
        // Success writes only to the output and failure only to the error stream.
        EXPECT_EQ (result.out.empty(), c.code != 0) << c.args[0];
        EXPECT_EQ (result.err.empty(), c.code == 0) << result.err;
    }
}

TEST_F (RenderCommandTest, ASavedFileBecomesAPngBesideItByDefault)
{
    // Only the ending is replaced, so the brackets in the name must survive in the PNG's name.
    const auto input = write ("quendle(2).qdl", redTriangle);
    const auto result = run ({ input.string() });
    ASSERT_EQ (result.code, 0) << result.err;
    EXPECT_TRUE (result.out.empty());

    const DecodedPng picture (read (folder / "quendle(2).png"));
    ASSERT_EQ (picture.width, 640);
    ASSERT_EQ (picture.height, 480);
    // In row 200 the triangle spans roughly x 165 to 475, so 320 is well inside. The black sample
    // at (10,470) lies below its lowest corner at y 432.
    EXPECT_EQ (picture.at (320, 200), (DecodedPng::Rgb { 255, 0, 0 }));
    EXPECT_EQ (picture.at (10, 470), (DecodedPng::Rgb { 0, 0, 0 }));
}

TEST_F (RenderCommandTest, OutputFormatFollowsTheNameOrTheFormatOption)
{
    const auto input = write ("a.qdl", redTriangle).string();

    // The ending counts in capitals too.
    ASSERT_EQ (run ({ input, "-o", (folder / "a.SVG").string() }).code, 0);
    const auto svg = read (folder / "a.SVG");
    EXPECT_EQ (svg.rfind ("<svg ", 0), 0u);
    EXPECT_NE (svg.find ("<polygon points=\"64,48 576,48 320,432\" fill=\"#ff0000\""), std::string::npos) << svg;

    ASSERT_EQ (run ({ "--size", "100x50", "-o", (folder / "small.png").string(), input }).code, 0);
    const DecodedPng small (read (folder / "small.png"));
    EXPECT_EQ (small.width, 100);
    EXPECT_EQ (small.height, 50);
    EXPECT_EQ (small.at (50, 20), (DecodedPng::Rgb { 255, 0, 0 }));

    // The format option decides here, as .txt names no picture format.
    ASSERT_EQ (run ({ input, "--format", "svg", "-o", (folder / "picture.txt").string() }).code, 0);
    EXPECT_EQ (read (folder / "picture.txt").rfind ("<svg ", 0), 0u);
}

TEST_F (RenderCommandTest, StandardInputGoesToStandardOutput)
{
    // With no arguments at all, the command reads standard input and writes a PNG to standard
    // output.
    const auto png = run ({}, redTriangle);
    ASSERT_EQ (png.code, 0) << png.err;
    const DecodedPng picture (png.out);
    EXPECT_EQ (picture.width, 640);
    EXPECT_EQ (picture.at (320, 200), (DecodedPng::Rgb { 255, 0, 0 }));

    const auto svg = run ({ "-", "--format", "svg" }, redTriangle);
    ASSERT_EQ (svg.code, 0) << svg.err;
    EXPECT_EQ (svg.out.rfind ("<svg ", 0), 0u);

    // No PNG bytes on a terminal; SVG text is fine there.
    const auto terminal = run ({}, redTriangle, true);
    EXPECT_EQ (terminal.code, 2);
    EXPECT_TRUE (terminal.out.empty());
    EXPECT_NE (terminal.err.find ("not writing a PNG to a terminal"), std::string::npos);
    EXPECT_EQ (run ({ "--format", "svg" }, redTriangle, true).code, 0);
}

TEST_F (RenderCommandTest, BadDataIsRefusedWithTheReadersTextAndNothingIsWritten)
{
    // Data that is not an array fails to parse, while an array that does not start with the
    // accepted version, even an empty one, is called too old.
    const struct
    {
        std::string data, message;
    } cases[] = {
        { "hello", "Error parsing data" },
        { "", "Error parsing data" },
        { "{\"a\": 1}", "Error parsing data" },
        { "[2, [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]]", "Data is too old to load" },
        { "[]", "Data is too old to load" },
    };

    for (const auto& c : cases)
    {
        // Each round overwrites the same file, and bad.png would be its default output.
        const auto input = write ("bad.qdl", c.data);
        const auto result = run ({ input.string() });
        EXPECT_EQ (result.code, 1) << c.data;
        EXPECT_EQ (result.err, "kalmora-render: " + c.message + "\n");
        EXPECT_FALSE (fs::exists (folder / "bad.png")) << c.data;

        // The same data through the pipe must give the same text and leave the output empty.
        const auto piped = run ({ "-o", "-" }, c.data);
        EXPECT_EQ (piped.code, 1);
        EXPECT_EQ (piped.err, "kalmora-render: " + c.message + "\n");
        EXPECT_TRUE (piped.out.empty());
    }
}

TEST_F (RenderCommandTest, UnreadableInputUnwritableOutputAndOversizedInputFail)
{
    const auto missing = run ({ (folder / "missing.qdl").string() });
    EXPECT_EQ (missing.code, 1);
    EXPECT_NE (missing.err.find ("cannot read " + (folder / "missing.qdl").string()), std::string::npos) << missing.err;

    const auto input = write ("a.qdl", redTriangle).string();
    // The missing parent folder is not created, so opening the output fails.
    const auto nowhere = run ({ input, "-o", (folder / "no-such-folder" / "a.png").string() });
    EXPECT_EQ (nowhere.code, 1);
    EXPECT_NE (nowhere.err.find ("cannot write"), std::string::npos) << nowhere.err;

    // One byte over the limit is enough. Blanks alone would not parse either, so the message shows
    // that the size is checked first.
    const auto huge = run ({}, std::string (RenderCommand::maxInputBytes + 1, ' '));
    EXPECT_EQ (huge.code, 1);
    EXPECT_NE (huge.err.find ("larger than 64 MiB"), std::string::npos) << huge.err;
    EXPECT_TRUE (huge.out.empty());
}
