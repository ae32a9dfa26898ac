/*
 * Checks the text that TriDataWriter::write produces, first byte for byte and then by passing it
 * through TriDataReader. Pixels become single precision fractions of the width or height, are
 * printed as decimals, and come back through toPixel. The round trip is exact for every column and
 * for all but a fixed set of rows.
 */
#include "tri/core/TriDataReader.h"
#include "tri/core/TriDataWriter.h"

#include <gtest/gtest.h>

#include <set>

//==============================================================================
TEST (TriDataWriter, ExampleOfTheFormatByteForByte)
{
    const std::vector<Triangle> triangles { { 8, 8, 632, 8, 8, 472 } };
    const std::vector<TriDataWriter::Rgb> colours { { 12, 34, 56 } };

    // x is divided by 640 and y by 480, so the same 8 gives two different fractions. The digits
    // after 0.0125 show that the value was rounded to a float before printing.
    EXPECT_EQ (TriDataWriter::write (triangles, colours, 640, 480),
               "[1, [0.012500000186264514923, 0.016666667535901069641, 0.98750001192092895508, "
               "0.016666667535901069641, 0.012500000186264514923, 0.98333334922790527344, 12, 34, 56]]");
}

TEST (TriDataWriter, NoTrianglesAndPlainNumbers)
{
    EXPECT_EQ (TriDataWriter::write ({}, {}, 640, 480), "[1]");
    EXPECT_EQ (TriDataWriter::formatNumber (TriDataWriter::toFraction (320, 640)), "0.5");
    EXPECT_EQ (TriDataWriter::formatNumber (TriDataWriter::toFraction (0, 640)), "0");
    EXPECT_EQ (TriDataWriter::formatNumber (TriDataWriter::toFraction (640, 640)), "1");
    // An editor without size writes null rather than text no reader takes.
    EXPECT_EQ (TriDataWriter::formatNumber (TriDataWriter::toFraction (8, 0)), "null");
}

TEST (TriDataWriter, EditorCoordinatesNeverUseAnExponentOrALineBreak)
{
    for (int size : { 480, 640 })
        for (int c = 1; c <= size; ++c)
        {
            const auto text = TriDataWriter::formatNumber (TriDataWriter::toFraction (c, size));
            EXPECT_EQ (text.find_first_of ("eE\n\r"), std::string::npos) << text;
            // Zeros at the end are cut off. c starts at 1 because the text for 0 is a lone zero
            // and would fail here.
            EXPECT_NE (text.back(), '0') << text;
            const auto firstSignificant = text.find_first_not_of ("0.");
            // Counts significant digits: zeros in front are left out, and so is a point that
            // follows the first digit. For 8 of 640 the text has 23 characters and the first
            // significant one is at index 3, which leaves 20.
            const auto digits = text.size() - firstSignificant - (text.find ('.') > firstSignificant ? 1 : 0);
            EXPECT_LE (digits, 20u) << text;
        }
}

//==============================================================================
// Writing then reading at the same size gives the pixel back, except where single
// precision loses one: with 480 rows exactly these seven; with 640 columns none.
TEST (TriDataWriter, RoundTripThroughReaderLosesOnlyTheKnownPixels)
{
    std::set<int> lostRows, lostColumns;

    for (int y = 0; y <= 480; ++y)
    {
        // y takes the second place, y0, and the other coordinates are 0. The empty braces supply
        // one colour for the one triangle.
        const auto text = TriDataWriter::write ({ { 0, y, 0, 0, 0, 0 } }, { {} }, 640, 480);
        const auto result = TriDataReader::read (text);
        ASSERT_EQ (result.triangles.size(), 1u);
        const auto back = TriDataReader::toPixel (result.triangles[0].y0, 480);

        if (back != y)
        {
            // The float can lie just below the true fraction, and truncation then gives the pixel
            // before: 63 comes back as 62. A larger shift would be an error.
            EXPECT_EQ (back, y - 1);
            lostRows.insert (y);
        }
    }

    for (int x = 0; x <= 640; ++x)
    {
        const auto result = TriDataReader::read (TriDataWriter::write ({ { x, 0, 0, 0, 0, 0 } }, { {} }, 640, 480));
        if (TriDataReader::toPixel (result.triangles[0].x0, 640) != x)
            lostColumns.insert (x);
    }

    // The set must match exactly, so a change in rounding shows up whether it loses more rows or
    // fewer.
    EXPECT_EQ (lostRows, (std::set<int> { 63, 125, 126, 127, 250, 252, 254 }));
    EXPECT_TRUE (lostColumns.empty());
}

TEST (TriDataWriter, ColoursAndOrderSurviveTheReader)
{
    // Colours belong to triangles by position. The two entries differ, so swapped triangles or
    // colours would be noticed, and rows 8 and 472 are not among those lost in the round trip.
    const std::vector<Triangle> triangles { { 8, 8, 632, 8, 8, 472 }, { 632, 472, 8, 472, 632, 8 } };
    const std::vector<TriDataWriter::Rgb> colours { { 0, 128, 255 }, { 255, 1, 2 } };
    const auto result = TriDataReader::read (TriDataWriter::write (triangles, colours, 640, 480));

    ASSERT_EQ (result.triangles.size(), 2u);
    EXPECT_EQ (result.triangles[1].red, 255);
    EXPECT_EQ (result.triangles[1].blue, 2);
    EXPECT_EQ (result.triangles[0].green, 128);
    EXPECT_EQ (TriDataReader::toPixel (result.triangles[1].x0, 640), 632);
    EXPECT_EQ (TriDataReader::toPixel (result.triangles[1].y2, 480), 8);
}
