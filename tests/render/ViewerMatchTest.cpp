#include "render/TriRenderer.h"
#include "tests/render/DecodedPng.h"
#include "tests/tri/VertexSets.h"
#include "tri/GuesserComponent.h"
#include "tri/core/TriDataWriter.h"
#include "tri/core/Triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{
    // Antialiasing may differ, so pixels whose centre lies this close to a triangle's edge are
    // not compared: the one-pixel stroke reaches 0.5 from the edge, a pixel's corner 0.71 further.
    constexpr double edgeMargin = 1.25;

    std::string randomCreation (unsigned seed)
    {
        std::mt19937 rng (seed);
        const auto vertices = VertexSets::editorLike (rng);
        const auto triangles = Triangulation::findTriangles (Triangulation::findEdges (vertices), vertices);
        std::uniform_int_distribution<int> channel (0, 255);
        std::vector<TriDataWriter::Rgb> colours;

        for (std::size_t i = 0; i < triangles.size(); ++i)
            colours.push_back ({ (std::uint8_t) channel (rng), (std::uint8_t) channel (rng), (std::uint8_t) channel (rng) });

        return TriDataWriter::write (triangles, colours, 640, 480);
    }

    double distanceToSegment (double px, double py, double ax, double ay, double bx, double by)
    {
        const double dx = bx - ax, dy = by - ay;
        const double lengthSquared = dx * dx + dy * dy;
        const double t = lengthSquared > 0 ? std::clamp (((px - ax) * dx + (py - ay) * dy) / lengthSquared, 0.0, 1.0) : 0.0;
        return std::hypot (px - (ax + t * dx), py - (ay + t * dy));
    }

    /** Marks every pixel whose centre is within edgeMargin of an edge of the triangles or of the
        picture's sides, which cut triangles reaching past them: the viewer's painting loses a
        little coverage in the last column of a path clipped at the right side.
    */
    std::vector<bool> nearEdges (const std::vector<ColouredTriangle>& triangles, int w, int h)
    {
        std::vector<bool> mask ((std::size_t) (w * h), false);

        auto markSegment = [&] (int ax, int ay, int bx, int by)
        {
            const int left = std::max (0, (int) std::floor (std::min (ax, bx) - edgeMargin));
            const int right = std::min (w - 1, (int) std::ceil (std::max (ax, bx) + edgeMargin));
            const int top = std::max (0, (int) std::floor (std::min (ay, by) - edgeMargin));
            const int bottom = std::min (h - 1, (int) std::ceil (std::max (ay, by) + edgeMargin));

            for (int y = top; y <= bottom; ++y)
                for (int x = left; x <= right; ++x)
                    if (distanceToSegment (x + 0.5, y + 0.5, ax, ay, bx, by) <= edgeMargin)
                        mask[(std::size_t) (y * w + x)] = true;
        };

        markSegment (0, 0, w, 0);
        markSegment (w, 0, w, h);
        markSegment (w, h, 0, h);
        markSegment (0, h, 0, 0);

        for (const auto& t : triangles)
        {
            markSegment (t.x0, t.y0, t.x1, t.y1);
            markSegment (t.x1, t.y1, t.x2, t.y2);
            markSegment (t.x2, t.y2, t.x0, t.y0);
        }

        return mask;
    }

    struct Creation
    {
        std::string name, data;
    };

    std::vector<Creation> creations()
    {
        std::vector<Creation> list {
            // Overlapping triangles of both windings, the later on top; vertices beyond every
            // side; a sliver; three vertices on a line; a y of 63 that reads back as 62.
            { "handmade", "[1, [0.1, 0.1, 0.6, 0.2, 0.2, 0.7, 200, 40, 40], [0.3, 0.3, 0.25, 0.9, 0.8, 0.5, 40, 200, 40], "
                          "[-0.2, -0.1, 0.5, 0.05, 0.3, 0.4, 40, 40, 200], [0.7, 0.6, 1.3, 0.7, 0.9, 1.4, 250, 250, 0], "
                          "[0.05, 0.95, 0.95, 0.96, 0.5, 0.955, 0, 255, 255], [0.1, 0.5, 0.2, 0.6, 0.3, 0.7, 255, 255, 255], "
                          "[0.6, 0.13125, 0.95, 0.13125, 0.9, 0.4, 128, 64, 255]]" },
        };

        for (unsigned seed : { 1u, 2u, 3u })
            list.push_back ({ "editor-like creation " + std::to_string (seed), randomCreation (seed) });

        return list;
    }
}

//==============================================================================
TEST (RenderMatchesViewer, SamePositionsAndTheSameColourAtEveryPixelAwayFromEdges)
{
    for (const auto& creation : creations())
    {
        SCOPED_TRACE (creation.name);

        GuesserComponent viewer;
        viewer.setSize (640, 480);
        ASSERT_EQ (viewer.loadTriData (creation.data), juce::String());

        // Positions: the renderer's pixels are the viewer's own.
        const auto read = TriDataReader::read (creation.data);
        const auto pixels = TriRenderer::toPixels (read.triangles, 640, 480);
        const auto& held = viewer.getTriangles();
        ASSERT_EQ (pixels.size(), held.size());

        for (std::size_t i = 0; i < held.size(); ++i)
        {
            const auto& p = pixels[i];
            const auto& v = held[i];
            ASSERT_EQ (std::vector<int> ({ p.x0, p.y0, p.x1, p.y1, p.x2, p.y2, p.red, p.green, p.blue }),
                       std::vector<int> ({ v.x0, v.y0, v.x1, v.y1, v.x2, v.y2, v.colour.getRed(), v.colour.getGreen(),
                                           v.colour.getBlue() }))
                << "triangle " << i;
        }

        // Colours: the viewer painted into an image against the PNG.
        juce::Image painted (juce::Image::RGB, 640, 480, true);
        {
            juce::Graphics g (painted);
            viewer.paintEntireComponent (g, false);
        }

        const auto png = TriRenderer::png (creation.data);
        ASSERT_TRUE (png.isOk()) << png.error;
        const DecodedPng rendered (png.bytes);
        ASSERT_EQ (rendered.width, 640);
        ASSERT_EQ (rendered.height, 480);

        const auto skip = nearEdges (held, 640, 480);
        int compared = 0, coloured = 0, differing = 0;

        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
            {
                if (skip[(std::size_t) (y * 640 + x)])
                    continue;

                const auto c = painted.getPixelAt (x, y);
                const DecodedPng::Rgb expected { c.getRed(), c.getGreen(), c.getBlue() };
                ++compared;
                coloured += expected == DecodedPng::Rgb { 0, 0, 0 } ? 0 : 1;

                if (! (rendered.at (x, y) == expected) && differing++ < 5)
                    ADD_FAILURE() << "at " << x << "," << y << " the viewer has " << expected << ", the PNG "
                                  << rendered.at (x, y);
            }

        EXPECT_EQ (differing, 0);
        // The comparison covers most of the picture, and most of that is triangles, not background.
        EXPECT_GT (compared, 640 * 480 / 2);
        EXPECT_GT (coloured, compared / 3);
    }
}
