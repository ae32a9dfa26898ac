/*
 * Scores a layout of triangles against a picture by starting from the error of an all-black
 * drawing and adding one correction per triangle. The constructor prepares that black error and
 * the row prefix sums from which the corrections take the part to subtract. Scoring from vertices
 * triangulates them first and rejects layouts whose areas do not add up to the bounding box.
 * Corrections are cached by vertex set for the life of the object, which holds because neither
 * picture changes after construction.
 */
#include "tri/core/TriResemblance.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace
{
    // Integer division truncates toward zero, so a negative quotient with a remainder needs one
    // less: -7 / 2 gives -3, and this returns -4.
    std::int64_t floorDiv (std::int64_t a, std::int64_t b) noexcept
    {
        const auto q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }

    std::int64_t ceilDiv (std::int64_t a, std::int64_t b) noexcept
    {
        return -floorDiv (-a, b);
    }

    /** Vertices in a fixed order, so the same triangle found in another order shares its key. */
    std::uint64_t keyOf (const Triangle& t) noexcept
    {
        std::uint64_t v[3] = { (std::uint64_t) (t.x0 & 0xffff) << 16 | (std::uint64_t) (t.y0 & 0xffff),
                               (std::uint64_t) (t.x1 & 0xffff) << 16 | (std::uint64_t) (t.y1 & 0xffff),
                               (std::uint64_t) (t.x2 & 0xffff) << 16 | (std::uint64_t) (t.y2 & 0xffff) };
        std::sort (v, v + 3);
        // Coordinates of the editor fit in 10 bits each.
        auto pack = [] (std::uint64_t p) { return ((p >> 16) & 0x3ff) << 10 | (p & 0x3ff); };
        // Three vertices of 20 bits fill the low 60 bits. A coordinate below 0 or above 1023 would
        // lose bits and could share a key with another triangle.
        return pack (v[0]) << 40 | pack (v[1]) << 20 | pack (v[2]);
    }

    std::int64_t doubledArea (const Triangle& t) noexcept
    {
        return std::llabs ((std::int64_t) (t.x1 - t.x0) * (t.y2 - t.y0) - (std::int64_t) (t.y1 - t.y0) * (t.x2 - t.x0));
    }
}

//==============================================================================
TriResemblance::TriResemblance (RgbPicture pictureToMatch, RgbPicture source)
    : picture (std::move (pictureToMatch)), colourSource (std::move (source))
{
    const int w = picture.width;
    // Each row has one entry more than the width: entry x totals the pixels before x, so entry 0
    // stays zero and a span costs one subtraction.
    blackRowSums.assign ((std::size_t) (picture.height * (w + 1)), 0);

    for (int y = 0; y < picture.height; ++y)
    {
        auto* sums = blackRowSums.data() + (std::size_t) y * (std::size_t) (w + 1);

        for (int x = 0; x < w; ++x)
        {
            const auto* p = picture.pixel (x, y);
            sums[x + 1] = sums[x] + p[0] + p[1] + p[2];
        }

        blackError += sums[w];
    }
}

double TriResemblance::toMean (std::int64_t error) const noexcept
{
    const auto channels = (double) picture.width * (double) picture.height * 3.0;
    return channels > 0 ? (double) error / channels : 0.0;
}

TriDataWriter::Rgb TriResemblance::colourOf (const Triangle& t) const noexcept
{
    const auto c = Triangulation::getCentroid (t);

    if (! colourSource.contains (c.x, c.y))
        return {};

    const auto* p = colourSource.pixel (c.x, c.y);
    return { p[0], p[1], p[2] };
}

//==============================================================================
std::int64_t TriResemblance::errorOf (const Triangulation::Vertices& vertices)
{
    triangulation.run (vertices);
    const auto& triangles = triangulation.getTriangles();

    if (vertices.empty())
        return blackError;

    int minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;

    for (const auto& v : vertices)
    {
        minX = std::min (minX, v.x);  maxX = std::max (maxX, v.x);
        minY = std::min (minY, v.y);  maxY = std::max (maxY, v.y);
    }

    std::int64_t area = 0;

    for (const auto& t : triangles)
        area += doubledArea (t);

    // Both sides are twice an area, which keeps them whole. A 10 by 10 square cut along its
    // diagonal gives 100 + 100 against 2 * 10 * 10.
    if (area != 2 * (std::int64_t) (maxX - minX) * (maxY - minY))
        return invalidLayout;

    return errorOf (triangles);
}

std::int64_t TriResemblance::errorOf (const std::vector<Triangle>& triangles)
{
    // Large enough for every layout of a whole placement; a new picture gets a new object.
    if (shares.size() > 4000000)
        shares.clear();

    std::int64_t error = blackError;

    for (const auto& t : triangles)
        error += shareOf (t);

    return error;
}

// One cached value serves all vertex orders, since computeShare normalises the winding and the
// centroid only uses sums.
std::int64_t TriResemblance::shareOf (const Triangle& t)
{
    const auto key = keyOf (t);
    const auto found = shares.find (key);

    if (found != shares.end())
        return found->second;

    const auto share = computeShare (t);
    shares.emplace (key, share);
    return share;
}

std::int64_t TriResemblance::computeShare (const Triangle& t) const
{
    // Doubled coordinates put pixel centres on whole numbers: (2x + 1, 2y + 1).
    std::int64_t ax = 2 * t.x0, ay = 2 * t.y0, bx = 2 * t.x1, by = 2 * t.y1, cx = 2 * t.x2, cy = 2 * t.y2;
    const auto orientation = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);

    if (orientation == 0)
        return 0;

    // The edge tests below take the inside as the positive side, so a negative winding is turned
    // by swapping two vertices.
    if (orientation < 0)
    {
        std::swap (bx, cx);
        std::swap (by, cy);
    }

    struct EdgeFunction
    {
        std::int64_t ax, ay, dx, dy, bias;
    };

    // A centre exactly on an edge belongs to one side only: the two triangles sharing an edge run
    // it in opposite directions, so exactly one of them takes it.
    auto makeEdge = [] (std::int64_t x0, std::int64_t y0, std::int64_t x1, std::int64_t y1)
    {
        const auto dx = x1 - x0, dy = y1 - y0;
        const bool takesTies = dy < 0 || (dy == 0 && dx > 0);
        // All terms are whole numbers, so a bias of 1 turns >= 0 into > 0 and shuts out centres on
        // the edge.
        return EdgeFunction { x0, y0, dx, dy, takesTies ? 0 : 1 };
    };

    const EdgeFunction edges[3] = { makeEdge (ax, ay, bx, by), makeEdge (bx, by, cx, cy), makeEdge (cx, cy, ax, ay) };

    const int minX = std::max (0, std::min ({ t.x0, t.x1, t.x2 }));
    const int maxX = std::min (picture.width, std::max ({ t.x0, t.x1, t.x2 }));
    const int minY = std::max (0, std::min ({ t.y0, t.y1, t.y2 }));
    const int maxY = std::min (picture.height, std::max ({ t.y0, t.y1, t.y2 }));

    const auto colour = colourOf (t);
    const int r = colour.red, g = colour.green, b = colour.blue;
    const int w = picture.width;
    std::int64_t share = 0;

    // For the triangle (0,0), (4,0), (0,4) in a picture that holds it, row 0 starts with left 0
    // and right 3. The slanted edge has dx -8, dy 8 and bias 1, so c is 47 and right becomes 47 /
    // 16 = 2. Pixel 3 has its centre exactly on that edge and is left to the other side.
    for (int y = minY; y < maxY; ++y)
    {
        const std::int64_t py = 2 * y + 1;
        std::int64_t left = minX, right = maxX - 1;

        // Each edge: dx (py - ay) - dy (px - ax) >= bias, with px = 2x + 1, solved for x.
        for (const auto& e : edges)
        {
            const auto c = e.dx * (py - e.ay) - e.dy * (1 - e.ax) - e.bias;   // must stay >= 2 dy x

            if (e.dy == 0)
            {
                // A horizontal edge does not limit x: it admits the row or empties it. Later edges
                // only raise left or lower right, so an emptied row stays empty.
                if (c < 0)
                    left = right + 1;
            }
            else if (e.dy > 0)
            {
                right = std::min (right, floorDiv (c, 2 * e.dy));
            }
            else
            {
                left = std::max (left, ceilDiv (-c, -2 * e.dy));
            }
        }

        if (left > right)
            continue;

        const auto* p = picture.pixel ((int) left, y);
        int sum = 0;

        for (auto x = left; x <= right; ++x, p += 3)
            sum += std::abs (p[0] - r) + std::abs (p[1] - g) + std::abs (p[2] - b);

        const auto* sums = blackRowSums.data() + (std::size_t) y * (std::size_t) (w + 1);
        // Over black a channel's error is its own value, so the prefix sums give what these pixels
        // added to blackError. The share is negative where the colour fits better than black.
        share += sum - (sums[right + 1] - sums[left]);
    }

    return share;
}
