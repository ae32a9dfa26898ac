/*
 * Checks the SVG and PNG pictures drawn from triangle data, and the scaling to pixels on its own.
 * Most tests turn one shared list of triangles into stored data with the writer, draw it, and
 * compare the result with that list; the others use hand-written data for odd input. SVG is taken
 * apart with a regular expression, while PNGs are decoded and sampled at points whose colour
 * follows from the geometry. The last test draws the same data on several threads at once.
 */
#include "render/TriRenderer.h"
#include "tests/render/DecodedPng.h"
#include "tri/core/TriDataWriter.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace
{
    struct Drawn
    {
        Triangle triangle;   // in pixels of a 640x480 editor
        TriDataWriter::Rgb colour;
        int onTopAtCentre = -1;   // the later triangle covering this one's centre, if any
    };

    // Splits the list into the two parallel vectors the writer takes, where equal indexes belong
    // together. The coordinates are pixels of a 640x480 space, so that size is passed along.
    std::string triData (const std::vector<Drawn>& drawn)
    {
        std::vector<Triangle> triangles;
        std::vector<TriDataWriter::Rgb> colours;

        for (const auto& d : drawn)
        {
            triangles.push_back (d.triangle);
            colours.push_back (d.colour);
        }

        return TriDataWriter::write (triangles, colours, 640, 480);
    }

    struct Polygon
    {
        std::string points, fill, stroke;
    };

    // The pattern matches a whole element, attributes in order, so a polygon written in another
    // form is left out and shows up as a wrong count in the caller.
    std::vector<Polygon> polygonsOf (const std::string& svg)
    {
        // Static, so the expression is compiled only once.
        static const std::regex polygon ("<polygon points=\"([^\"]*)\" fill=\"([^\"]*)\" stroke=\"([^\"]*)\" "
                                         "stroke-width=\"1\" stroke-linejoin=\"bevel\"/>");
        std::vector<Polygon> result;

        // A default-constructed iterator marks the end of the matches.
        for (std::sregex_iterator i (svg.begin(), svg.end(), polygon), end; i != end; ++i)
            result.push_back ({ (*i)[1], (*i)[2], (*i)[3] });

        return result;
    }

    // Three triangles apart from each other and two overlapping ones, the later on top.
    const std::vector<Drawn> known {
        { { 8, 8, 632, 8, 8, 472 }, { 12, 34, 56 } },            // the format's own example
        { { 600, 400, 632, 472, 560, 472 }, { 255, 0, 0 } },      // counter-clockwise
        { { 400, 100, 500, 100, 450, 200 }, { 0, 255, 0 }, 3 },
        { { 420, 110, 480, 110, 450, 170 }, { 0, 0, 255 } },      // inside the green one, on top
        { { 300, 300, 340, 320, 300, 340 }, { 255, 255, 255 } },
    };

    DecodedPng::Rgb rgbOf (TriDataWriter::Rgb c)   { return { c.red, c.green, c.blue }; }
}

//==============================================================================
TEST (TriRenderer, SvgHasOnePolygonPerTriangleInStoredOrderWithTheViewersPixels)
{
    const auto svg = TriRenderer::svg (triData (known));
    ASSERT_TRUE (svg.isOk()) << svg.error;

    EXPECT_NE (svg.bytes.find ("viewBox=\"0 0 640 480\""), std::string::npos);
    EXPECT_NE (svg.bytes.find ("<rect width=\"640\" height=\"480\" fill=\"#000000\"/>"), std::string::npos);

    const auto polygons = polygonsOf (svg.bytes);
    // The fills are the colours in hex: 12, 34, 56 becomes 0c, 22, 38. The stroke repeats the
    // fill, and blue must come after green to lie on top of it.
    const std::vector<Polygon> expected {
        { "8,8 632,8 8,472", "#0c2238", "#0c2238" },
        { "600,400 632,472 560,472", "#ff0000", "#ff0000" },
        { "400,100 500,100 450,200", "#00ff00", "#00ff00" },
        { "420,110 480,110 450,170", "#0000ff", "#0000ff" },
        { "300,300 340,320 300,340", "#ffffff", "#ffffff" },
    };
    // Stops the test on a wrong count, as the loop below indexes both lists.
    ASSERT_EQ (polygons.size(), expected.size()) << svg.bytes;

    for (std::size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ (polygons[i].points, expected[i].points) << "triangle " << i;
        EXPECT_EQ (polygons[i].fill, expected[i].fill) << "triangle " << i;
        EXPECT_EQ (polygons[i].stroke, expected[i].stroke) << "triangle " << i;
    }
}

TEST (TriRenderer, SvgFollowsTheReadersRules)
{
    // A y of 63 reads back as 62 at a height of 480; other elements than arrays are skipped;
    // missing values read as 0 and colours keep their low eight bits.
    struct Case
    {
        const char* data;
        // One entry in each list per polygon expected.
        std::vector<std::string> points, fills;
    };

    // In the third row, 256 keeps a low byte of 0 while -1 and 511 both keep 255, giving #00ffff.
    // In the fourth, only four numbers are present, so the third corner is 0,0 and the colour
    // black. The last shows that text after the closing bracket does no harm.
    const Case cases[] = {
        { "[1]", {}, {} },
        { "[1.0, 5, [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]]", { "320,240 320,240 320,240" }, { "#010203" } },
        { "[1, [0.25, 0.13125, 0.5, 0.13125, 0.5, 0.5, 256, -1, 511]]", { "160,62 320,62 320,240" }, { "#00ffff" } },
        { "[1, [0.5, 0.5, 1, 1]]", { "320,240 640,480 0,0" }, { "#000000" } },
        { "[1, [0.1, 0.1, 0.2, 0.1, 0.1, 0.2, 1, 1, 1]]\r\ntrailing", { "64,48 128,48 64,96" }, { "#010101" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.data);
        const auto svg = TriRenderer::svg (c.data);
        ASSERT_TRUE (svg.isOk()) << svg.error;
        const auto polygons = polygonsOf (svg.bytes);
        ASSERT_EQ (polygons.size(), c.points.size());

        for (std::size_t i = 0; i < polygons.size(); ++i)
        {
            EXPECT_EQ (polygons[i].points, c.points[i]);
            EXPECT_EQ (polygons[i].fill, c.fills[i]);
        }
    }
}

TEST (TriRenderer, SvgSizeSetsWidthAndHeightAndKeepsTheCreationSpace)
{
    // 320x900 has another shape than 640x480, so the picture is stretched by the viewBox alone and
    // the points stay as stored.
    const auto svg = TriRenderer::svg (triData (known), 320, 900);
    ASSERT_TRUE (svg.isOk()) << svg.error;
    EXPECT_NE (svg.bytes.find ("viewBox=\"0 0 640 480\" width=\"320\" height=\"900\" preserveAspectRatio=\"none\""),
               std::string::npos);
    ASSERT_FALSE (polygonsOf (svg.bytes).empty());
    EXPECT_EQ (polygonsOf (svg.bytes)[0].points, "8,8 632,8 8,472");
}

TEST (TriRenderer, BadDataAndBadSizesAreRefusedWithTheirTexts)
{
    struct Case
    {
        const char* data;
        int width, height;
        std::string error;
    };

    // The size rows use "[1]", which is valid data without triangles, so only the size can be at
    // fault. The data rows use a valid size for the same reason.
    const std::string sizeError = "The picture size must be from 1x1 to 4096x4096";
    const Case cases[] = {
        { "", 640, 480, "Error parsing data" },
        { "{}", 640, 480, "Error parsing data" },
        { "hello", 640, 480, "Error parsing data" },
        { "[2]", 640, 480, "Data is too old to load" },
        { "[]", 640, 480, "Data is too old to load" },
        { "[1]", 0, 480, sizeError },
        { "[1]", 640, -1, sizeError },
        { "[1]", 4097, 480, sizeError },
        { "[1]", 640, 4097, sizeError },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.data) + " at " + std::to_string (c.width) + "x" + std::to_string (c.height));

        // Both formats must refuse with the same text and hand back no bytes.
        for (const auto& output : { TriRenderer::svg (c.data, c.width, c.height), TriRenderer::png (c.data, c.width, c.height) })
        {
            EXPECT_FALSE (output.isOk());
            EXPECT_EQ (output.error, c.error);
            EXPECT_TRUE (output.bytes.empty());
        }
    }

    // The limits themselves are allowed, at both ends of the range.
    EXPECT_TRUE (TriRenderer::png ("[1]", 4096, 1).isOk());
    EXPECT_TRUE (TriRenderer::png ("[1]", 1, 4096).isOk());
}

//==============================================================================
TEST (TriRenderer, PngIsAnOpaqueEightBitRgbPictureOfTheAskedSize)
{
    const auto png = TriRenderer::png (triData (known), 300, 200);
    ASSERT_TRUE (png.isOk()) << png.error;
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the offsets read below
    // exist.
    ASSERT_GT (png.bytes.size(), 33u);

    EXPECT_EQ (png.bytes.substr (0, 8), std::string ("\x89PNG\r\n\x1a\n", 8));
    EXPECT_EQ (png.bytes.substr (12, 4), "IHDR");
    // Without the cast, a byte such as 200 could be negative where char is signed, and spoil the
    // sums below.
    const auto byte = [&png] (std::size_t i) { return (unsigned char) png.bytes[i]; };
    // The size is stored with the high byte first: 300 is 0, 0, 1, 44, as 256 + 44.
    EXPECT_EQ ((byte (16) << 24) | (byte (17) << 16) | (byte (18) << 8) | byte (19), 300);
    EXPECT_EQ ((byte (20) << 24) | (byte (21) << 16) | (byte (22) << 8) | byte (23), 200);
    EXPECT_EQ (byte (24), 8);   // bits per channel
    EXPECT_EQ (byte (25), 2);   // colour type: RGB, no alpha
}

TEST (TriRenderer, PngHasEachTriangleInItsColourAtItsCentreOnBlackAtEverySize)
{
    const auto data = triData (known);

    // The creation's own size, half, double, and one of another shape, where x and y scale
    // differently.
    for (const auto& size : { std::pair { 640, 480 }, std::pair { 320, 240 }, std::pair { 1280, 960 }, std::pair { 1000, 300 } })
    {
        const auto [w, h] = size;
        SCOPED_TRACE (std::to_string (w) + "x" + std::to_string (h));
        const auto png = TriRenderer::png (data, w, h);
        ASSERT_TRUE (png.isOk()) << png.error;
        const DecodedPng picture (png.bytes);
        ASSERT_EQ (picture.width, w);
        ASSERT_EQ (picture.height, h);

        for (std::size_t i = 0; i < known.size(); ++i)
        {
            const auto& t = known[i].triangle;
            // The centre in the creation's space, scaled to this size.
            const int x = (t.x0 + t.x1 + t.x2) * w / (3 * 640);
            // Multiplying before dividing keeps the precision. For the first triangle at a height
            // of 240, the corners add up to 488, and 488 * 240 / 1440 gives row 81.
            const int y = (t.y0 + t.y1 + t.y2) * h / (3 * 480);
            // The green triangle's centre, about (450,133), lies under the blue one, so blue is
            // expected there. The sample at (450,185) is below blue's tip at y 170 but still above
            // green's at y 200.
            const auto& expected = known[i].onTopAtCentre < 0 ? known[i] : known[(std::size_t) known[i].onTopAtCentre];
            EXPECT_EQ (picture.at (x, y), rgbOf (expected.colour)) << "triangle " << i << " at " << x << "," << y;
        }

        // The green triangle shows below the blue one drawn over its middle.
        EXPECT_EQ (picture.at (w * 450 / 640, h * 185 / 480), rgbOf (known[2].colour));

        // Where no triangle lies, the picture is black: beside the red one and below the first.
        EXPECT_EQ (picture.at (w * 620 / 640, h * 300 / 480), (DecodedPng::Rgb { 0, 0, 0 }));
        // In row 200 the first triangle ends near x 374, and the red one starts only at y 400.
        EXPECT_EQ (picture.at (w * 600 / 640, h * 200 / 480), (DecodedPng::Rgb { 0, 0, 0 }));
        // The last pixel lies below the lowest corners, which are at y 472 of 480.
        EXPECT_EQ (picture.at (w - 1, h - 1), (DecodedPng::Rgb { 0, 0, 0 }));
    }
}

TEST (TriRenderer, PngOfNoTrianglesIsBlack)
{
    const DecodedPng picture (TriRenderer::png ("[1]", 40, 30).bytes);
    ASSERT_EQ (picture.width, 40);

    // The fatal assertion stops at the first wrong pixel, so a bad picture does not report up to
    // 1200 failures.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ (picture.at (x, y), (DecodedPng::Rgb { 0, 0, 0 })) << x << "," << y;
}

TEST (TriRenderer, PngDrawsVerticesFarOutsideWhereTheyAre)
{
    // A vertex a billion pixels to the left: the edge towards it is all but horizontal, so the
    // triangle covers the whole band between y 12 and 36 left of x 10 (and nothing above or below).
    const auto data = "[1, [0.15625, 0.25, -15625000, 0.75, 0.15625, 0.75, 200, 100, 50]]";
    // At 64x48 the corners are (10,12), (-1000000000,36) and (10,36).
    const auto png = TriRenderer::png (data, 64, 48);
    ASSERT_TRUE (png.isOk()) << png.error;
    const DecodedPng picture (png.bytes);
    ASSERT_EQ (picture.width, 64);
    const DecodedPng::Rgb colour { 200, 100, 50 }, black { 0, 0, 0 };

    // The samples keep clear of the edges at x 10, y 12 and y 36, where rounding could decide the
    // colour.
    for (int x = 0; x < 9; ++x)
    {
        EXPECT_EQ (picture.at (x, 14), colour) << x;
        EXPECT_EQ (picture.at (x, 24), colour) << x;
        EXPECT_EQ (picture.at (x, 34), colour) << x;
        EXPECT_EQ (picture.at (x, 5), black) << x;
        EXPECT_EQ (picture.at (x, 44), black) << x;
    }

    // Column 20 is right of the vertical edge at x 10, so it must be black from top to bottom.
    for (int y = 0; y < 48; ++y)
        EXPECT_EQ (picture.at (20, y), black) << y;

    // Values beyond an int read as INT_MIN, as the viewer's truncation gives; still no failure.
    EXPECT_TRUE (TriRenderer::png ("[1, [1e30, -1e30, 1e300, 0.5, -0.5, 1e38, 1, 2, 3]]", 64, 48).isOk());
}

TEST (TriRenderer, ToPixelsIsTheViewersScaling)
{
    // The triangle goes through the writer and the reader first, so the fractions are the ones a
    // stored file would hold. That is why the y of 63 comes back as 62 below.
    const auto read = TriDataReader::read (triData ({ { { 8, 63, 632, 8, 320, 472 }, { 1, 2, 3 } } }));
    ASSERT_TRUE (read.isOk());
    const auto pixels = TriRenderer::toPixels (read.triangles, 640, 480);
    ASSERT_EQ (pixels.size(), 1u);
    const auto& t = pixels[0];
    EXPECT_EQ (std::vector<int> ({ t.x0, t.y0, t.x1, t.y1, t.x2, t.y2 }), std::vector<int> ({ 8, 62, 632, 8, 320, 472 }));
    EXPECT_EQ (std::vector<int> ({ t.red, t.green, t.blue }), std::vector<int> ({ 1, 2, 3 }));

    // The stored triangles are scaled afresh for the smaller size and truncated: the y of 63 would
    // be 31.5 and becomes 31.
    const auto half = TriRenderer::toPixels (read.triangles, 320, 240)[0];
    EXPECT_EQ (std::vector<int> ({ half.x0, half.y0, half.x1, half.y1, half.x2, half.y2 }),
               std::vector<int> ({ 4, 31, 316, 4, 160, 236 }));
}

TEST (TriRenderer, ThreadsDrawingAtOnceGetTheSamePictures)
{
    // The server draws on its network threads.
    const auto data = triData (known);
    // The pictures to compare with are drawn before any other thread starts.
    const auto png = TriRenderer::png (data, 320, 240).bytes;
    const auto svg = TriRenderer::svg (data).bytes;
    // Each thread adds only to its own element and the vector is never resized, so the counts need
    // no lock.
    std::vector<int> sameAsAlone (4, 0);
    std::vector<std::thread> threads;

    // The index is captured by value because it changes while the threads run. The rest is
    // captured by reference and outlives them thanks to the joins.
    for (std::size_t t = 0; t < sameAsAlone.size(); ++t)
        threads.emplace_back ([&, t]
        {
            // A round counts only if both the PNG and the SVG match byte for byte, so a faultless
            // thread ends at 10.
            for (int i = 0; i < 10; ++i)
                sameAsAlone[t] += TriRenderer::png (data, 320, 240).bytes == png && TriRenderer::svg (data).bytes == svg ? 1 : 0;
        });

    // The counts may be read only after every thread has finished.
    for (auto& thread : threads)
        thread.join();

    EXPECT_EQ (sameAsAlone, std::vector<int> (4, 10));
}
