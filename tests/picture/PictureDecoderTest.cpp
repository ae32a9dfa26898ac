/*
 * Checks PictureDecoder against small files on disk and against GIFs that GifBuilder makes in
 * memory. Bytes go from readFile or build() through decode(), which makes a new decoder for the
 * given limits, to a Result whose status, format and pixels are compared. Where damaged input may
 * either decode or be refused, expectConsistent checks that the result agrees with itself. The
 * tests share only constants, so they can run in any order.
 */
#include "net/picture/PictureDecoder.h"
#include "GifBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace
{
    using Format = PictureDecoder::Format;
    using Status = PictureDecoder::Status;
    using Bytes = std::vector<std::uint8_t>;

    // The path comes from a macro the build has to define; the fixtures, hostile and crashes
    // folders are looked up below it.
    const std::filesystem::path testDir { KALMORA_PICTURE_TEST_DIR };

    // A file that cannot be opened is reported but does not stop the test: the caller gets an
    // empty vector and goes on with it.
    Bytes readFile (const std::filesystem::path& path)
    {
        std::ifstream in (path, std::ios::binary);
        EXPECT_TRUE (in.good()) << path;
        return Bytes (std::istreambuf_iterator<char> (in), {});
    }

    Bytes fixture (const std::string& name) { return readFile (testDir / "fixtures" / name); }

    // Each call uses its own decoder, so nothing carries over from one input to the next.
    PictureDecoder::Result decode (const Bytes& bytes, PictureDecoder::Limits limits = {})
    {
        return PictureDecoder (limits).decode (bytes.data(), bytes.size());
    }

    struct Rgba { int r, g, b, a; };

    Rgba pixelAt (const PictureDecoder::Picture& picture, int x, int y)
    {
        // Rows are packed without padding, four bytes a pixel: in a picture 32 wide, pixel (24, 4)
        // starts at (4 * 32 + 24) * 4 = 608. Nothing checks the range here, so callers first
        // assert that decoding succeeded and that the size is right.
        const auto* p = picture.rgba.data() + (static_cast<std::size_t> (y) * (std::size_t) picture.width + (std::size_t) x) * 4;
        return { p[0], p[1], p[2], p[3] };
    }

    ::testing::AssertionResult near (Rgba actual, Rgba expected, int tolerance)
    {
        // The tolerance is inclusive and covers alpha as well as the colours.
        const bool close = std::abs (actual.r - expected.r) <= tolerance && std::abs (actual.g - expected.g) <= tolerance
                        && std::abs (actual.b - expected.b) <= tolerance && std::abs (actual.a - expected.a) <= tolerance;
        if (close)
            return ::testing::AssertionSuccess();

        return ::testing::AssertionFailure() << "got (" << actual.r << ", " << actual.g << ", " << actual.b << ", " << actual.a
                                             << "), wanted (" << expected.r << ", " << expected.g << ", " << expected.b << ", "
                                             << expected.a << ") +-" << tolerance;
    }

    // Whatever the outcome, the result must describe itself truthfully.
    void expectConsistent (const PictureDecoder::Result& result, const PictureDecoder::Limits& limits = {})
    {
        // The limits passed in must be the ones the picture was decoded with, or the size checks
        // compare against the wrong bounds.
        if (result.ok())
        {
            EXPECT_GT (result.picture.width, 0);
            EXPECT_GT (result.picture.height, 0);
            EXPECT_LE (result.picture.width, limits.maxSide);
            EXPECT_LE (result.picture.height, limits.maxSide);
            // Widened before multiplying, so that the product cannot overflow an int.
            EXPECT_LE ((std::int64_t) result.picture.width * result.picture.height, limits.maxPixels);
            EXPECT_EQ (result.picture.rgba.size(), (std::size_t) result.picture.width * (std::size_t) result.picture.height * 4);

            // The rule runs one way: without hasAlpha each pixel must be opaque, but a picture
            // with hasAlpha may still be opaque throughout.
            if (! result.picture.hasAlpha)
            {
                // Starts at the first alpha byte and steps a pixel at a time. ASSERT leaves the
                // helper at the first bad pixel, which avoids a failure message for each of the
                // others.
                for (std::size_t i = 3; i < result.picture.rgba.size(); i += 4)
                    ASSERT_EQ (result.picture.rgba[i], 255) << "pixel " << i / 4;
            }
        }
        else
        {
            // A refused input must not leave partly decoded pixels behind.
            EXPECT_TRUE (result.picture.rgba.empty());
        }
    }

    // These follow the order of GifBuilder's default palette, so indices 0 to 3 in the GIF tests
    // mean red, green, blue and white.
    const Rgba red { 255, 0, 0, 255 }, green { 0, 255, 0, 255 }, blue { 0, 0, 255, 255 }, white { 255, 255, 255, 255 };
}

//==============================================================================
// Every fixture is 32x16: red, green over blue, white, in 16x8 quadrants.
struct FixtureCase
{
    const char* file;
    Format format;
    int tolerance;
    bool grey;           // quadrants hold the luma of the colours
    int leftAlpha;       // alpha of the left half
    bool whiteIsClear;   // the white quadrant is fully transparent
    bool hasAlpha;       // the file can hold transparency (as JUCE's loaders decide)
};

class PictureDecoderFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P (PictureDecoderFixtures, DecodesQuadrantColours)
{
    const auto& c = GetParam();
    auto result = decode (fixture (c.file));

    // Status and size are asserted rather than expected, because the pixel reads below would run
    // outside the buffer of a failed or smaller picture.
    ASSERT_EQ (result.status, Status::decoded);
    EXPECT_EQ (result.format, c.format);
    ASSERT_EQ (result.picture.width, 32);
    ASSERT_EQ (result.picture.height, 16);
    EXPECT_EQ (result.picture.hasAlpha, c.hasAlpha);
    expectConsistent (result);

    // One sample from the middle of each quadrant, away from the borders where JPEG compression
    // mixes neighbouring colours.
    struct Sample { int x, y; Rgba colour; } samples[] = { { 8, 4, red }, { 24, 4, green }, { 8, 12, blue }, { 24, 12, white } };

    for (auto& s : samples)
    {
        auto expected = s.colour;

        if (c.grey)
        {
            // Rec. 709 luma, as the fixtures were made
            int luma = (int) (0.2126 * expected.r + 0.7152 * expected.g + 0.0722 * expected.b + 0.5);
            // Red becomes 54, green 182, blue 18 and white stays 255; the added 0.5 rounds to the
            // nearest whole number.
            expected = { luma, luma, luma, 255 };
        }

        // Follows the grey step, which resets alpha to 255. Red and blue, both at x = 8, are the
        // samples in the left half.
        if (s.x < 16)
            expected.a = c.leftAlpha;

        // Tests the sample's original colour, since expected may already be grey. Of the four
        // colours only white has both red and blue at 255.
        if (c.whiteIsClear && s.colour.r == 255 && s.colour.b == 255)
            expected.a = 0;

        auto actual = pixelAt (result.picture, s.x, s.y);

        // For a fully transparent pixel only the alpha counts; its hidden colour is left open.
        if (expected.a == 0)
            EXPECT_EQ (actual.a, 0) << c.file;
        else
            EXPECT_TRUE (near (actual, expected, c.tolerance)) << c.file << " at " << s.x << "," << s.y;
    }
}

// JPEG is lossy, so its rows allow differences of 6 or 12, while the GIF rows must match exactly.
// The lambda at the end turns rgb.png into rgb_png, because GoogleTest accepts only letters,
// digits and underscores in these names.
INSTANTIATE_TEST_SUITE_P (AllFormats, PictureDecoderFixtures, ::testing::Values (
    FixtureCase { "rgb.png",          Format::png,  0,  false, 255, false, false },
    FixtureCase { "rgb16.png",        Format::png,  0,  false, 255, false, false },
    FixtureCase { "palette.png",      Format::png,  0,  false, 255, false, false },
    FixtureCase { "grey.png",         Format::png,  2,  true,  255, false, false },
    FixtureCase { "alpha.png",        Format::png,  1,  false, 128, false, true },
    FixtureCase { "greyalpha.png",    Format::png,  2,  true,  128, false, true },
    FixtureCase { "interlaced.png",   Format::png,  0,  false, 255, false, false },
    FixtureCase { "baseline.jpg",     Format::jpeg, 12, false, 255, false, false },
    FixtureCase { "progressive.jpg",  Format::jpeg, 12, false, 255, false, false },
    FixtureCase { "grey.jpg",         Format::jpeg, 6,  true,  255, false, false },
    FixtureCase { "cmyk.jpg",         Format::jpeg, 12, false, 255, false, false },
    FixtureCase { "gif.gif",          Format::gif,  0,  false, 255, false, false },
    FixtureCase { "interlaced.gif",   Format::gif,  0,  false, 255, false, false },
    FixtureCase { "transparent.gif",  Format::gif,  0,  false, 255, true, true }),
    [] (const auto& testInfo) { std::string n = testInfo.param.file; std::replace (n.begin(), n.end(), '.', '_'); return n; });

//==============================================================================
TEST (PictureDecoder, RefusesDataWithoutAPictureSignature)
{
    // These cover empty input, text, a wrong GIF version, another image type, and PNG and JPEG
    // openings that are too short. The explicit lengths give the exact byte count of the cut
    // signatures.
    const std::string cases[] = {
        "",
        "<!DOCTYPE html><html><body>Not here</body></html>",
        "HTTP/1.1 404 Not Found",
        std::string ("\x89PNG\r\n\x1a", 7),   // signature cut short
        "GIF88a\x01\x00\x01\x00",
        "BM\x3a\x00\x00\x00",
        std::string ("\xff\xd8", 2),
    };

    for (auto& text : cases)
    {
        Bytes bytes (text.begin(), text.end());
        auto result = decode (bytes);
        EXPECT_EQ (result.status, Status::notAPicture) << text;
        EXPECT_EQ (result.format, Format::unknown) << text;
        EXPECT_TRUE (result.picture.rgba.empty());
    }

    // A null pointer must be refused even when the size claims there is data to read.
    EXPECT_EQ (PictureDecoder().decode (nullptr, 100).status, Status::notAPicture);
}

TEST (PictureDecoder, SignaturePicksTheDecoderWhateverTheNameSays)
{
    // Only bytes are handed over, never a file name, so the choice can rest on nothing but the
    // content. detectFormat is also called directly, to show that it answers without a full
    // decode.
    EXPECT_EQ (decode (fixture ("rgb.png")).format, Format::png);
    auto gifBytes = fixture ("gif.gif");
    EXPECT_EQ (PictureDecoder::detectFormat (gifBytes.data(), gifBytes.size()), Format::gif);
    auto jpegBytes = fixture ("baseline.jpg");
    EXPECT_EQ (PictureDecoder::detectFormat (jpegBytes.data(), jpegBytes.size()), Format::jpeg);
}

//==============================================================================
struct HostileCase { const char* file; Status status; };

class PictureDecoderHostile : public ::testing::TestWithParam<HostileCase> {};

// The status matters as much as the refusal: it tells a picture with unacceptable dimensions from
// one whose data is broken.
TEST_P (PictureDecoderHostile, RefusedBeforeDecoding)
{
    auto result = decode (readFile (testDir / "hostile" / GetParam().file));
    EXPECT_EQ (result.status, GetParam().status);
    EXPECT_TRUE (result.picture.rgba.empty());
}

// A zero dimension gives badSize for GIF but corrupt for PNG and JPEG, so the expected status
// depends on the format as well as on the defect.
INSTANTIATE_TEST_SUITE_P (Files, PictureDecoderHostile, ::testing::Values (
    HostileCase { "gif-bomb-65535.gif",        Status::badSize },
    HostileCase { "gif-frame-bomb.gif",        Status::badSize },
    HostileCase { "gif-zero-width.gif",        Status::badSize },
    HostileCase { "gif-zero-frame-width.gif",  Status::badSize },
    HostileCase { "gif-lzw-size-12.gif",       Status::corrupt },
    HostileCase { "gif-lzw-size-255.gif",      Status::corrupt },
    HostileCase { "jpeg-bomb-65500.jpg",       Status::badSize },
    HostileCase { "jpeg-zero-height.jpg",      Status::corrupt },
    HostileCase { "png-bomb-20000.png",        Status::badSize },
    HostileCase { "png-zero-width.png",        Status::corrupt }),
    [] (const auto& testInfo)
    {
        std::string n = testInfo.param.file;
        // These file names hold hyphens as well as dots, so gif-zero-width.gif becomes
        // gif_zero_width_gif. The cast is needed because isalnum is undefined for negative char
        // values.
        std::replace_if (n.begin(), n.end(), [] (char ch) { return ! std::isalnum ((unsigned char) ch); }, '_');
        return n;
    });

// The hostile files and every crash file the fuzzer found stay in the run for good.
TEST (PictureDecoder, KeptHostileAndCrashInputsDecodeConsistently)
{
    // Counts the inputs, so that a missing or empty folder cannot let the test pass without
    // decoding anything.
    int seen = 0;

    for (auto folder : { "hostile", "crashes" })
    {
        // directory_iterator throws on a folder that does not exist, so an absent one is skipped
        // here and left to the count at the end.
        if (! std::filesystem::exists (testDir / folder))
            continue;

        for (auto& entry : std::filesystem::directory_iterator (testDir / folder))
        {
            // Python scripts in these folders are not inputs and must not add to the count.
            if (entry.path().extension() == ".py")
                continue;

            SCOPED_TRACE (entry.path().string());
            expectConsistent (decode (readFile (entry.path())));
            ++seen;
        }
    }

    // The ten files of the table above and the two gif-lzw-size files read by the last test make
    // 12; added crash files only raise the count.
    EXPECT_GE (seen, 12);
}

//==============================================================================
TEST (PictureDecoder, LimitsApplyToEachSideAndToThePixelCount)
{
    // The fixtures are 32x16, which is 512 pixels. The last case has room for the pixels and its
    // height of 16 fits, so it fails on the width alone.
    struct Case { int maxSide; std::int64_t maxPixels; bool accepted; } cases[] = {
        { 32, 512, true },    // exactly at both limits
        { 31, 512, false },   // width one over
        { 32, 511, false },   // pixel count one over
        { 16, 100000, false },
    };

    for (auto file : { "rgb.png", "baseline.jpg", "gif.gif" })
        for (auto& c : cases)
        {
            // The same limits go to the decoder and to expectConsistent, which would otherwise
            // check against the defaults.
            PictureDecoder::Limits limits { c.maxSide, c.maxPixels };
            auto result = decode (fixture (file), limits);
            EXPECT_EQ (result.status, c.accepted ? Status::decoded : Status::badSize) << file << " " << c.maxSide << " " << c.maxPixels;
            expectConsistent (result, limits);
        }
}

TEST (PictureDecoder, DefaultLimitsAcceptTheLargestSide)
{
    PictureDecoder::Limits limits;
    EXPECT_EQ (limits.maxSide, 8192);

    GifBuilder wide;
    // A height of 1 puts the long side at its limit while the picture stays tiny.
    wide.screenWidth = wide.frameWidth = 8192;
    wide.screenHeight = wide.frameHeight = 1;
    wide.indices.assign (8192, 2);
    auto accepted = decode (wide.build());
    ASSERT_EQ (accepted.status, Status::decoded);
    // Reads the last column, to show that the row is filled to its end.
    EXPECT_TRUE (near (pixelAt (accepted.picture, 8191, 0), blue, 0));

    wide.screenWidth = wide.frameWidth = 8193;
    // build() reads frameWidth * frameHeight indices, so the list has to grow together with the
    // width.
    wide.indices.assign (8193, 2);
    EXPECT_EQ (decode (wide.build()).status, Status::badSize);
}

//==============================================================================
// Cutting a file anywhere must fail cleanly or keep the full declared size.
TEST (PictureDecoder, TruncatedFilesNeverDecodeToAnythingElse)
{
    for (auto file : { "rgb.png", "interlaced.png", "palette.png", "baseline.jpg", "progressive.jpg",
                       "cmyk.jpg", "gif.gif", "interlaced.gif" })
    {
        auto whole = fixture (file);

        // A PNG is whole without its 12-byte end chunk and a GIF without its trailer
        // byte; JPEG decoders pad a cut-off scan, so only its dimensions are promised.
        std::size_t shortestWhole = whole[0] == 0x89 ? whole.size() - 12
                                  : whole[0] == 'G'  ? whole.size() - 1
                                                     : 0;

        // Tries each prefix from empty to one byte short of the whole file.
        for (std::size_t length = 0; length < whole.size(); ++length)
        {
            Bytes cut (whole.begin(), whole.begin() + (std::ptrdiff_t) length);
            auto result = decode (cut);
            SCOPED_TRACE (std::string (file) + " cut at " + std::to_string (length));
            expectConsistent (result);

            if (result.ok())
            {
                // Success is allowed from this length on but not demanded. For JPEG the bound is
                // 0, so there the two size checks do the work.
                EXPECT_GE (length, shortestWhole);
                EXPECT_EQ (result.picture.width, 32);
                EXPECT_EQ (result.picture.height, 16);
            }
        }
    }
}

TEST (PictureDecoder, CorruptedBytesFailCleanly)
{
    for (auto file : { "rgb.png", "interlaced.png", "greyalpha.png", "baseline.jpg", "progressive.jpg",
                       "cmyk.jpg", "gif.gif", "interlaced.gif", "transparent.gif" })
    {
        auto whole = fixture (file);

        // The three masks flip the lowest bit, the highest bit and all bits: 0x89 becomes 0x88,
        // 0x09 and 0x76. None of them is zero, so the byte always changes.
        for (std::size_t position = 0; position < whole.size(); ++position)
            for (const std::uint8_t flip : { std::uint8_t (0x01), std::uint8_t (0x80), std::uint8_t (0xff) })
            {
                // A fresh copy for each try keeps the damage to a single byte.
                auto bytes = whole;
                bytes[position] ^= flip;
                SCOPED_TRACE (std::string (file) + " byte " + std::to_string (position));
                // A changed byte may still give a valid picture, even one of another size or
                // colour, so neither success nor 32x16 is demanded.
                expectConsistent (decode (bytes));
            }
    }
}

//==============================================================================
TEST (PictureDecoder, GifFrameIsComposedOntoTheLogicalScreen)
{
    // The 3x3 frame at (4, 3) covers columns 4 to 6 and rows 3 to 5, but the 6x5 screen ends at
    // column 5 and row 4. Only the frame's upper left 2x2 block shows, and the picture must keep
    // the size of the screen.
    GifBuilder gif;
    gif.screenWidth = 6;
    gif.screenHeight = 5;
    gif.frameLeft = 4;    // the frame hangs off the right and bottom edges
    gif.frameTop = 3;
    gif.frameWidth = 3;
    gif.frameHeight = 3;
    gif.indices = { 0, 1, 2,
                    3, 0, 1,
                    2, 3, 0 };

    auto result = decode (gif.build());
    ASSERT_EQ (result.status, Status::decoded);
    ASSERT_EQ (result.picture.width, 6);
    ASSERT_EQ (result.picture.height, 5);
    EXPECT_TRUE (result.picture.hasAlpha);   // the canvas around the frame is clear

    EXPECT_EQ (pixelAt (result.picture, 0, 0).a, 0);  // outside the frame: transparent canvas
    // This pixel lies directly left of the frame, so it would catch a frame placed one column too
    // far left.
    EXPECT_EQ (pixelAt (result.picture, 3, 4).a, 0);
    EXPECT_TRUE (near (pixelAt (result.picture, 4, 3), red, 0));
    EXPECT_TRUE (near (pixelAt (result.picture, 5, 3), green, 0));
    EXPECT_TRUE (near (pixelAt (result.picture, 4, 4), white, 0));
    // Screen (5, 4) is column 1, row 1 of the frame: entry 1 * 3 + 1 = 4, which holds index 0,
    // red. Stepping by the visible width of 2 would read entry 3, white.
    EXPECT_TRUE (near (pixelAt (result.picture, 5, 4), red, 0));
}

TEST (PictureDecoder, GifTransparencyAndOutOfRangeIndicesLeaveTheCanvasClear)
{
    GifBuilder gif;
    // Nine bytes are three colours, which build() rounds up to a table of four. Index 3 therefore
    // still names an entry, and that entry is opaque black rather than clear.
    gif.palette = { 255, 0, 0,   0, 0, 255,   9, 9, 9 };  // 3 colours in a table of 4
    gif.transparentIndex = 1;
    gif.frameWidth = gif.screenWidth = 4;
    gif.frameHeight = gif.screenHeight = 1;
    gif.indices = { 0, 1, 2, 3 };

    auto result = decode (gif.build());
    ASSERT_EQ (result.status, Status::decoded);
    EXPECT_TRUE (result.picture.hasAlpha);
    EXPECT_TRUE (near (pixelAt (result.picture, 0, 0), red, 0));
    EXPECT_EQ (pixelAt (result.picture, 1, 0).a, 0);
    EXPECT_TRUE (near (pixelAt (result.picture, 2, 0), { 9, 9, 9, 255 }, 0));
    EXPECT_TRUE (near (pixelAt (result.picture, 3, 0), { 0, 0, 0, 255 }, 0));  // padding entry of the table
}

TEST (PictureDecoder, GifInterlacedRowsLandInPlace)
{
    GifBuilder gif;
    gif.screenWidth = gif.frameWidth = 1;
    gif.screenHeight = gif.frameHeight = 11;
    gif.interlaced = true;
    // Row y holds index y % 4. The file stores row 8 straight after row 0, so a decoder that
    // ignored interlacing would show red in row 1 instead of green.
    gif.indices = { 0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2 };

    auto result = decode (gif.build());
    ASSERT_EQ (result.status, Status::decoded);
    const Rgba byIndex[] = { red, green, blue, white };

    for (int y = 0; y < 11; ++y)
        EXPECT_TRUE (near (pixelAt (result.picture, 0, y), byIndex[gif.indices[(std::size_t) y]], 0)) << y;
}

TEST (PictureDecoder, GifTakesOnlyTheFirstFrame)
{
    GifBuilder gif;
    gif.indices.assign (16, 2);
    // The later frames are filled with index 0, red, so drawing either of them over the first
    // would turn the blue pixel red.
    gif.extraFrames = 2;

    auto result = decode (gif.build());
    ASSERT_EQ (result.status, Status::decoded);
    EXPECT_TRUE (near (pixelAt (result.picture, 3, 3), blue, 0));
}

TEST (PictureDecoder, GifWithoutColourTableOrFrameIsRefused)
{
    GifBuilder gif;
    gif.indices.assign (16, 0);
    auto bytes = gif.build();

    // giflib will not write a GIF without colours, so cut the global table out
    Bytes noColours (bytes);
    // A 6-byte header and a 7-byte screen descriptor come first, so the table starts at byte 13
    // and its four colours take 12 bytes. The top bit of byte 10 announces the table; it has to be
    // cleared together with the erase, or the decoder would read the following blocks as colours.
    noColours[10] &= 0x7f;
    noColours.erase (noColours.begin() + 13, noColours.begin() + 13 + 12);
    EXPECT_EQ (decode (noColours).status, Status::corrupt);

    // header, colour table and trailer, no frame
    Bytes headerOnly (bytes.begin(), bytes.begin() + 13 + 12);
    headerOnly.push_back (0x3b);
    EXPECT_EQ (decode (headerOnly).status, Status::corrupt);
}

TEST (PictureDecoder, GifLzwCodeSizesBelowTheTableDoNotEscapeTheCanvas)
{
    // Unlike sizes 12 and 255, which the table above expects to be corrupt, sizes 0 and 1 may be
    // refused or decoded. A decoded one must still have the full 32x16 canvas.
    for (auto file : { "gif-lzw-size-0.gif", "gif-lzw-size-1.gif" })
    {
        auto result = decode (readFile (testDir / "hostile" / file));
        SCOPED_TRACE (file);
        expectConsistent (result);
        if (result.ok())
        {
            EXPECT_EQ (result.picture.width, 32);
            EXPECT_EQ (result.picture.height, 16);
        }
    }
}
