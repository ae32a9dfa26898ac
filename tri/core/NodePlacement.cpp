/*
 * Chooses 45 free vertices greedily and then refines them, judging each trial layout by the error
 * TriResemblance reports. The picture is first turned into a per-pixel edge strength map, from
 * which every insertion round draws a short list of well-spread candidates. One vertex list is
 * shared by both phases: it starts with the four corners, grows to 49 entries, and is then
 * adjusted in place. The corners must stay at indices 0 to 3, because refinement starts after them
 * and the result is cut off there.
 */
#include "tri/core/NodePlacement.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace
{
    /** Proposals per added node: the exact error decides among them. */
    constexpr int proposalsPerNode = 32;
    /** Proposals are looked for in cells of this size, the strongest pixel of each. */
    constexpr int cellSize = 8;
    /** Beyond this, a proposal's distance from the nearest node no longer counts. */
    constexpr double farEnough = 96.0;
    /** Steps of the local moves, largest first; each is repeated while it helps. */
    constexpr int moveSteps[] = { 32, 16, 8, 4, 2, 1 };
    // Bounds the refinement: 6 steps, 3 passes, 45 nodes and 8 directions give at most 6480 trial
    // layouts.
    constexpr int maxPassesPerStep = 3;

    int clampX (int x) noexcept   { return std::clamp (x, NodePlacement::minVertex, NodePlacement::maxVertexX); }
    int clampY (int y) noexcept   { return std::clamp (y, NodePlacement::minVertex, NodePlacement::maxVertexY); }

    // The index in except is the vertex being moved, which must not collide with itself; passing
    // vertices.size() exempts none.
    bool isTaken (const Triangulation::Vertices& vertices, TriPoint<int> p, std::size_t except) noexcept
    {
        for (std::size_t i = 0; i < vertices.size(); ++i)
            if (i != except && vertices[i] == p)
                return true;

        return false;
    }
}

//==============================================================================
Triangulation::Vertices NodePlacement::cornerVertices()
{
    return { { minVertex, minVertex }, { minVertex, maxVertexY }, { maxVertexX, minVertex }, { maxVertexX, maxVertexY } };
}

Triangulation::Vertices NodePlacement::gridVertices (int perSide)
{
    Triangulation::Vertices grid;
    // Counts intervals, not points. Multiplying before dividing by it keeps rounding from
    // accumulating and lands the last point exactly on the maximum: with perSide 7, x runs 8, 112,
    // 216 up to 632.
    const int last = perSide - 1;

    for (int row = 0; row < perSide; ++row)
        for (int column = 0; column < perSide; ++column)
        {
            const bool corner = (row == 0 || row == last) && (column == 0 || column == last);

            if (! corner && last > 0)
                grid.push_back ({ minVertex + (maxVertexX - minVertex) * column / last,
                                  minVertex + (maxVertexY - minVertex) * row / last });
        }

    return grid;
}

Triangulation::Vertices NodePlacement::place (const RgbPicture& picture, const RgbPicture& colourSource)
{
    TriResemblance resemblance (picture, colourSource);
    const auto strength = edgeStrength (picture);

    auto vertices = cornerVertices();
    insertNodes (resemblance, strength, vertices);
    improveNodes (resemblance, vertices);

    // Callers get only the free vertices, so the corners at the front are dropped.
    return Triangulation::Vertices (vertices.begin() + numFixed, vertices.end());
}

//==============================================================================
std::vector<float> NodePlacement::edgeStrength (const RgbPicture& picture)
{
    const int w = picture.width, h = picture.height;
    // Strength starts at zero because the Sobel pass skips the outermost pixels, which lack a full
    // ring of neighbours.
    std::vector<float> blurred ((std::size_t) (w * h * 3)), strength ((std::size_t) (w * h), 0.0f);

    // A 5 by 5 box blur first, so that texture and noise weigh less than the outlines of shapes.
    constexpr int radius = 2;
    // The blur is done as horizontal sums, then vertical sums of those, so each value needs 5 + 5
    // reads instead of 25. Clamped coordinates repeat the border pixels, which keeps the sample
    // count at 25 everywhere.
    std::vector<float> rows ((std::size_t) (w * h * 3));

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
            {
                float sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += picture.pixel (std::clamp (x + k, 0, w - 1), y)[c];
                rows[(std::size_t) ((y * w + x) * 3 + c)] = sum;
            }

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
            {
                float sum = 0;
                for (int k = -radius; k <= radius; ++k)
                    sum += rows[(std::size_t) ((std::clamp (y + k, 0, h - 1) * w + x) * 3 + c)];
                blurred[(std::size_t) ((y * w + x) * 3 + c)] = sum / 25.0f;
            }

    auto at = [&] (int x, int y, int c) { return blurred[(std::size_t) ((y * w + x) * 3 + c)]; };

    // Sobel on each channel; corners, where two edge directions meet, score higher than straight runs.
    for (int y = 1; y < h - 1; ++y)
        for (int x = 1; x < w - 1; ++x)
        {
            float gxx = 0, gyy = 0, gxy = 0;

            for (int c = 0; c < 3; ++c)
            {
                const float gx = (at (x + 1, y - 1, c) + 2 * at (x + 1, y, c) + at (x + 1, y + 1, c))
                               - (at (x - 1, y - 1, c) + 2 * at (x - 1, y, c) + at (x - 1, y + 1, c));
                const float gy = (at (x - 1, y + 1, c) + 2 * at (x, y + 1, c) + at (x + 1, y + 1, c))
                               - (at (x - 1, y - 1, c) + 2 * at (x, y - 1, c) + at (x + 1, y - 1, c));
                gxx += gx * gx;
                gyy += gy * gy;
                gxy += gx * gy;
            }

            const float magnitude = std::sqrt (gxx + gyy);
            // In exact arithmetic the difference is never negative, but rounding can push it just
            // below zero, and its root would then be NaN. This value is still in squared gradient
            // units; the second root below brings it to the scale of magnitude.
            const float cross = std::sqrt (std::max (0.0f, gxx * gyy - gxy * gxy));   // large only where directions differ
            strength[(std::size_t) (y * w + x)] = magnitude + 2.0f * std::sqrt (cross);
        }

    return strength;
}

std::vector<NodePlacement::Candidate> NodePlacement::proposals (const std::vector<float>& strength,
                                                                const Triangulation::Vertices& vertices)
{
    std::vector<Candidate> cells;

    // Cells start at 8, so the last column (x = 632) and last row (y = 472) are one pixel thick;
    // the std::min limits keep the scan inside the vertex range.
    for (int cy = minVertex; cy <= maxVertexY; cy += cellSize)
        for (int cx = minVertex; cx <= maxVertexX; cx += cellSize)
        {
            Candidate best { cx + cellSize / 2, cy + cellSize / 2, 0.0 };
            // Below any real strength, so the first pixel always replaces the placeholder centre.
            // A completely flat cell therefore proposes its top-left pixel.
            float bestStrength = -1;

            for (int y = cy; y < std::min (cy + cellSize, maxVertexY + 1); ++y)
                for (int x = cx; x < std::min (cx + cellSize, maxVertexX + 1); ++x)
                {
                    // Indexed with the editor's width, so the strength map must come from a
                    // picture of exactly that size.
                    const float s = strength[(std::size_t) (y * width + x)];
                    if (s > bestStrength)
                    {
                        bestStrength = s;
                        best.x = x;
                        best.y = y;
                    }
                }

            // Starting at the cap limits the distance factor: strength 50 at 10 pixels scores 51 *
            // 10 = 510, while a flat cell 96 or more pixels away scores 96.
            double nearest = farEnough;

            for (const auto& v : vertices)
                nearest = std::min (nearest, std::hypot ((double) (v.x - best.x), (double) (v.y - best.y)));

            // A flat cell still gets a small score, so that far-off empty areas can be proposed too.
            best.score = ((double) bestStrength + 1.0) * nearest;

            // Also keeps a proposal from landing on an existing vertex.
            if (nearest >= 4.0)
                cells.push_back (best);
        }

    // Strongest first; ties by position, so the order never depends on the sort.
    std::sort (cells.begin(), cells.end(), [] (const Candidate& a, const Candidate& b)
    {
        if (a.score != b.score)
            return a.score > b.score;
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });

    std::vector<Candidate> chosen;

    for (const auto& c : cells)
    {
        // Walking in score order, a cell is skipped only if it is under 16 pixels from a chosen
        // one on both axes. This stops one strong outline from using up the whole list, which may
        // end up shorter than 32.
        const bool crowded = std::any_of (chosen.begin(), chosen.end(), [&] (const Candidate& o)
        {
            return std::abs (o.x - c.x) < 2 * cellSize && std::abs (o.y - c.y) < 2 * cellSize;
        });

        if (! crowded)
            chosen.push_back (c);

        if ((int) chosen.size() == proposalsPerNode)
            break;
    }

    return chosen;
}

void NodePlacement::insertNodes (TriResemblance& resemblance, const std::vector<float>& strength,
                                 Triangulation::Vertices& vertices)
{
    while ((int) vertices.size() < numFixed + numFree)
    {
        // Rebuilt every round, since each added node changes the distances and so the scores.
        const auto candidates = proposals (strength, vertices);
        // With the strict comparison below, a candidate wins only by scoring under this value, and
        // the earlier one wins a tie. If none does, x stays -1, which no real vertex can have.
        auto bestError = TriResemblance::invalidLayout;
        TriPoint<int> best { -1, -1 };

        for (const auto& c : candidates)
        {
            vertices.push_back ({ c.x, c.y });
            const auto error = resemblance.errorOf (vertices);
            vertices.pop_back();

            if (error < bestError)
            {
                bestError = error;
                best = { c.x, c.y };
            }
        }

        // Nothing tiles cleanly (should not happen): fall back on a free grid position.
        if (best.x < 0)
        {
            // The 7 by 7 grid has 45 positions without its corners, and at most 44 free nodes
            // exist at this point, so one is always unoccupied.
            for (const auto& g : gridVertices (7))
                if (! isTaken (vertices, g, vertices.size()))
                {
                    best = g;
                    break;
                }
        }

        vertices.push_back (best);
    }
}

void NodePlacement::improveNodes (TriResemblance& resemblance, Triangulation::Vertices& vertices)
{
    constexpr int directions[8][2] = { { 1, 0 }, { -1, 0 }, { 0, 1 }, { 0, -1 }, { 1, 1 }, { -1, -1 }, { 1, -1 }, { -1, 1 } };
    auto error = resemblance.errorOf (vertices);
    for (const int step : moveSteps)
    {

        for (int pass = 0; pass < maxPassesPerStep; ++pass)
        {
            bool improved = false;

            // Corners are never moved.
            for (std::size_t i = numFixed; i < vertices.size(); ++i)
            {
                const auto original = vertices[i];
                auto bestError = error;
                auto best = original;

                for (const auto& d : directions)
                {
                    // Clamping can turn a diagonal move into a slide along the border, or into no
                    // move at all: from x = 632, a step right gives 632 again. All eight trials
                    // start from the original position, not from the best so far.
                    const TriPoint<int> moved { clampX (original.x + d[0] * step), clampY (original.y + d[1] * step) };

                    if (moved == original || isTaken (vertices, moved, i))
                        continue;

                    vertices[i] = moved;
                    const auto e = resemblance.errorOf (vertices);

                    if (e < bestError)
                    {
                        bestError = e;
                        best = moved;
                    }
                }

                // Needed even without a gain, because the trials leave the last tried position in
                // the list.
                vertices[i] = best;

                if (bestError < error)
                {
                    // Keeps error equal to the current layout's error, so later nodes are measured
                    // against it and the total never rises.
                    error = bestError;
                    improved = true;
                }
            }

            if (! improved)
                break;
        }
    }
}
