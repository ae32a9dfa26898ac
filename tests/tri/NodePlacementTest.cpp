/*
 * Checks the error score of a triangulated picture, and the node placement meant to lower it, on
 * plain pictures whose results can be worked out by hand. The first tests hand vertex sets to
 * TriResemblance and compare errorOf with an exact sum of channel differences or with
 * invalidLayout. The later ones run NodePlacement::place on a drawn disc, join its vertices to the
 * four corners and feed them back to the same score, where they must beat an even grid.
 */
#include "tests/tri/VertexSets.h"
#include "tri/core/NodePlacement.h"
#include "tri/core/TriResemblance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
    // The buffer holds three bytes per pixel, so the loop steps by three; its length must be a
    // multiple of three for i + 2 to stay inside.
    RgbPicture filled (std::uint8_t r, std::uint8_t g, std::uint8_t b)
    {
        RgbPicture picture (NodePlacement::width, NodePlacement::height);

        for (std::size_t i = 0; i < picture.rgb.size(); i += 3)
        {
            picture.rgb[i] = r;
            picture.rgb[i + 1] = g;
            picture.rgb[i + 2] = b;
        }

        return picture;
    }

    /** A dark disc on a light background; the picture serves as its own colour source. */
    RgbPicture disc()
    {
        auto picture = filled (235, 230, 220);

        for (int y = 0; y < picture.height; ++y)
            for (int x = 0; x < picture.width; ++x)
                if (std::hypot (x - 300.0, y - 250.0) < 150.0)
                {
                    // The pointer leads into the picture's own bytes, so the three writes recolour
                    // the pixel in place.
                    auto* p = picture.pixel (x, y);
                    p[0] = 30; p[1] = 60; p[2] = 160;
                }

        return picture;
    }

    // The corners lie at 8 and 632 across and at 8 and 472 down: 624 by 464, or 289536 pixels.
    constexpr std::int64_t rectanglePixels = 624 * 464;
}

//==============================================================================
TEST (TriResemblance, EveryPixelOfTheRectangleBelongsToExactlyOneTriangle)
{
    // Black picture, colour source (1, 2, 3) everywhere: the error is 6 per covered pixel.
    TriResemblance resemblance (filled (0, 0, 0), filled (1, 2, 3));
    std::mt19937 rng (7);

    for (int round = 0; round < 40; ++round)
    {
        // Even rounds may draw equal or collinear vertices and may therefore be refused. Odd
        // rounds have neither, so a refusal there fails the test.
        const auto vertices = round % 2 == 0 ? VertexSets::editorLike (rng) : VertexSets::generalPosition (rng);
        const auto error = resemblance.errorOf (vertices);

        if (error == TriResemblance::invalidLayout)
        {
            EXPECT_EQ (round % 2, 0) << "vertices in general position always tile";
            continue;
        }

        // 1 + 2 + 3 is 6, and 6 * 289536 is 1737216. The margin is black on both sides and adds
        // nothing.
        EXPECT_EQ (error, 6 * rectanglePixels) << "round " << round;
    }
}

TEST (TriResemblance, FlatPictureDiffersOnlyInTheBlackBorder)
{
    TriResemblance resemblance (filled (10, 20, 30), filled (10, 20, 30));
    auto grid = NodePlacement::cornerVertices();

    for (const auto& v : NodePlacement::gridVertices (7))
        grid.push_back (v);

    const std::int64_t border = 640 * 480 - rectanglePixels;
    // Inside the rectangle the triangles take the picture's own colour. The 17664 pixels outside
    // stay black and differ by 10 + 20 + 30 each, 1059840 in all.
    EXPECT_EQ (resemblance.errorOf (grid), border * 60);
    // The mean is per colour channel, not per pixel: 1059840 / 921600 is 1.15.
    EXPECT_NEAR (resemblance.toMean (resemblance.errorOf (grid)), border * 60 / (640.0 * 480 * 3), 1e-9);
}

TEST (TriResemblance, VerticesOnOneLineThatLeaveGapsAreRefused)
{
    TriResemblance resemblance (filled (0, 0, 0), filled (1, 1, 1));
    auto v = NodePlacement::cornerVertices();

    // Free vertices pushed against the top border: collinear edges overlap there.
    for (int x = 40; v.size() < 49; x += 12)
        v.push_back ({ x, 8 });

    // The 45 free vertices run from x = 40 to 568 on y = 8, the line that also joins the two top
    // corners.
    EXPECT_EQ (resemblance.errorOf (v), TriResemblance::invalidLayout);
}

//==============================================================================
TEST (NodePlacement, GridHasFortyFiveEvenlySpacedVertices)
{
    // Seven columns by seven rows less the four corners leave 45. Columns are 624 / 6 = 104 apart,
    // so the vertex after corner (8, 8) has x = 112 and the one before (632, 472) has x = 528.
    const auto grid = NodePlacement::gridVertices (7);
    ASSERT_EQ (grid.size(), 45u);
    EXPECT_EQ (grid.front().x, 112);
    EXPECT_EQ (grid.front().y, 8);
    EXPECT_EQ (grid.back().x, 528);
    EXPECT_EQ (grid.back().y, 472);
}

TEST (NodePlacement, SamePictureSameVerticesAllInRangeAndDistinct)
{
    const auto picture = disc();
    const auto first = NodePlacement::place (picture, picture);
    const auto second = NodePlacement::place (picture, picture);

    ASSERT_EQ (first.size(), (std::size_t) NodePlacement::numFree);
    EXPECT_EQ (first, second);

    // The corners join the list before the pairwise check, so a free vertex placed on a corner
    // fails as well.
    auto all = NodePlacement::cornerVertices();
    all.insert (all.end(), first.begin(), first.end());

    for (std::size_t i = 0; i < all.size(); ++i)
    {
        EXPECT_GE (all[i].x, 8);    EXPECT_LE (all[i].x, 632);
        EXPECT_GE (all[i].y, 8);    EXPECT_LE (all[i].y, 472);

        for (std::size_t k = i + 1; k < all.size(); ++k)
            EXPECT_NE (all[i], all[k]) << i << " and " << k;
    }

    // Better than the grid on the placement's own measure, and a clean tiling.
    TriResemblance resemblance (picture, picture);
    auto grid = NodePlacement::cornerVertices();
    for (const auto& v : NodePlacement::gridVertices (7))
        grid.push_back (v);

    const auto placed = resemblance.errorOf (all);
    // invalidLayout is a marker, not a score, so it has to be ruled out before the comparison
    // below means anything.
    ASSERT_NE (placed, TriResemblance::invalidLayout);
    EXPECT_LT (placed, resemblance.errorOf (grid));
}

TEST (NodePlacement, NodesGoToTheShapeNotTheFlatBackground)
{
    const auto picture = disc();
    const auto vertices = NodePlacement::place (picture, picture);

    // The disc's outline (radius 150 round (300, 250)) is a sixth of the area within 40 pixels of it.
    int nearOutline = 0;

    for (const auto& v : vertices)
        if (std::abs (std::hypot (v.x - 300.0, v.y - 250.0) - 150.0) < 40.0)
            ++nearOutline;

    // Half is rounded down: of 45 vertices, 22 are enough.
    EXPECT_GE (nearOutline, (int) vertices.size() / 2);
}
