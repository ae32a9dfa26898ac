/*
 * Turns a set of points into triangles in two stages. findEdges joins every pair of points, goes
 * from shortest to longest and keeps an edge when it crosses none kept before it. findTriangles
 * then closes triples of those edges into triangles, dropping repeats and those that hold another
 * vertex. The order of the vertices matters, since it settles ties between equal lengths and so
 * can change which triangles come out.
 */
#include "tri/core/Triangulation.h"

#include "tri/core/TriDataReader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

//==============================================================================
int Triangulation::lengthOf (const TriLine<int>& line) noexcept
{
    // Differences of ints are exact in double; sqrt is correctly rounded, so the
    // truncation equals the floor of the true length.
    const double dx = static_cast<double> (line.start.x) - static_cast<double> (line.end.x);
    const double dy = static_cast<double> (line.start.y) - static_cast<double> (line.end.y);
    // The fraction is dropped, so (0,0) to (1,1) has length 1 and ties with a one-pixel horizontal
    // edge when findEdges sorts.
    return TriDataReader::truncateToInt (std::sqrt (dx * dx + dy * dy));
}

Edge Triangulation::makeEdge (TriPoint<int> a, TriPoint<int> b) noexcept
{
    Edge e;
    e.line = { a, b };
    e.length = lengthOf (e.line);
    return e;
}

bool Triangulation::segmentsMeet (const TriLine<float>& a, const TriLine<float>& b) noexcept
{
    const auto p1 = a.start, p2 = a.end, p3 = b.start, p4 = b.end;

    if (p2 == p3)
        return true;

    const TriPoint<float> d1 { p2.x - p1.x, p2.y - p1.y };
    const TriPoint<float> d2 { p4.x - p3.x, p4.y - p3.y };
    const float divisor = d1.x * d2.y - d2.x * d1.y;

    auto isZeroToOne = [] (float v) { return v >= 0 && v <= 1.0f; };

    if (divisor == 0)
    {
        const bool d1IsOrigin = d1.x == 0 && d1.y == 0;
        const bool d2IsOrigin = d2.x == 0 && d2.y == 0;

        if (! (d1IsOrigin || d2IsOrigin))
        {
            if (d1.y == 0 && d2.y != 0)  return isZeroToOne ((p1.y - p3.y) / d2.y);
            if (d2.y == 0 && d1.y != 0)  return isZeroToOne ((p3.y - p1.y) / d1.y);
            if (d1.x == 0 && d2.x != 0)  return isZeroToOne ((p1.x - p3.x) / d2.x);
            if (d2.x == 0 && d1.x != 0)  return isZeroToOne ((p3.x - p1.x) / d1.x);
        }

        return false;
    }

    // Position of the meeting point along a, 0 at its start and 1 at its end; along2 is the same
    // for b. For (0,0) to (4,4) against (0,4) to (4,0) the divisor is -32 and both come to 0.5.
    // The limits are included, so an edge that ends in the middle of another meets it.
    const float along1 = ((p1.y - p3.y) * d2.x - (p1.x - p3.x) * d2.y) / divisor;

    if (! isZeroToOne (along1))
        return false;

    const float along2 = ((p1.y - p3.y) * d1.x - (p1.x - p3.x) * d1.y) / divisor;
    return isZeroToOne (along2);
}

bool Triangulation::crosses (const TriLine<int>& candidate, const TriLine<int>& kept) noexcept
{
    const auto a = candidate.cast<float>();
    const auto b = kept.cast<float>();
    // Edges leaving one vertex meet there, and without the second test they would shut each other
    // out.
    return segmentsMeet (a, b) && ! sharesEndpoint (a, b);
}

bool Triangulation::containsPoint (const Triangle& t, TriPoint<int> p) noexcept
{
    if (p == t.getVertex (0) || p == t.getVertex (1) || p == t.getVertex (2))
        return false;

    const float x0 = (float) t.x0, y0 = (float) t.y0;
    const float x1 = (float) t.x1, y1 = (float) t.y1;
    const float x2 = (float) t.x2, y2 = (float) t.y2;
    const float px = (float) p.x,  py = (float) p.y;

    const float d1 = (y1 - y2) * (px - x2) - (py - y2) * (x1 - x2);
    const float d2 = (px - x1) * (y0 - y1) - (py - y1) * (x0 - x1);
    const float d3 = (y2 - y0) * (px - x0) - (py - y0) * (x2 - x0);

    // The point is inside when it lies on the same side of all three edges. Zero counts as not
    // negative, so a point on an edge is inside for one winding and outside for the other.
    const bool b1 = d1 < 0, b2 = d2 < 0, b3 = d3 < 0;
    return b1 == b2 && b2 == b3;
}

bool Triangulation::isSameTriangle (const Triangle& a, const Triangle& b) noexcept
{
    const TriPoint<int> first = a.getVertex (0), second = a.getVertex (1), third = a.getVertex (2);

    for (int i = 0; i < 3; ++i)
    {
        if (first != b.getVertex (i))
            continue;

        const auto r1 = b.getVertex ((i + 1) % 3), r2 = b.getVertex ((i + 2) % 3);

        if ((second == r1 && third == r2) || (second == r2 && third == r1))
            return true;
    }

    return false;
}

TriPoint<int> Triangulation::getCentroid (const Triangle& t) noexcept
{
    // Sums in 64 bits: the same as int sums for any real editor, and never an overflow.
    const auto sx = (std::int64_t) t.x0 + t.x1 + t.x2;
    const auto sy = (std::int64_t) t.y0 + t.y1 + t.y2;

    auto scale = [] (std::int64_t sum)
    {
        // The factor is 0.333 and not a third, so a sum of 300 gives 99.9 and then 99. Triangle
        // colours are sampled at this point, so other rounding can change them.
        const float widened = static_cast<float> (static_cast<double> (static_cast<float> (sum)) * 0.333);
        return TriDataReader::truncateToInt (static_cast<double> (widened));
    };

    return { scale (sx), scale (sy) };
}

//==============================================================================
std::vector<Edge> Triangulation::findEdges (const Vertices& vertices)
{
    std::vector<Edge> candidates;
    const auto n = vertices.size();

    for (std::size_t i = 0; i + 1 < n; ++i)
        for (auto k = i + 1; k < n; ++k)
            candidates.push_back (makeEdge (vertices[i], vertices[k]));

    // Equal lengths keep the order in which the pairs were made. With vertices (0,0), (10,0),
    // (0,10), (10,10) both diagonals have length 14, and the one from (0,0) is kept because its
    // pair came first.
    std::stable_sort (candidates.begin(), candidates.end(),
                      [] (const Edge& a, const Edge& b) { return a.length < b.length; });

    // Every edge before the current position has been kept, so removing a crossing
    // candidate is the same as not copying it into the kept list.
    std::vector<Edge> kept;

    for (const auto& candidate : candidates)
    {
        bool crossing = false;

        for (const auto& k : kept)
        {
            if (crosses (candidate.line, k.line))
            {
                crossing = true;
                break;
            }
        }

        if (! crossing)
            kept.push_back (candidate);
    }

    return kept;
}

std::vector<Triangle> Triangulation::findTriangles (const std::vector<Edge>& edges, const Vertices& vertices)
{
    std::vector<TriLine<int>> work;
    work.reserve (edges.size() * 2);

    // An inner edge borders two triangles and a triangle uses up three lines, so each edge goes in
    // twice.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& e : edges)
            work.push_back (e.line);

    std::vector<Triangle> result;
    std::size_t i = 0;

    while (i < work.size())
    {
        const auto n = work.size();
        const auto a = work[i];
        bool found = false;

        for (auto j = i + 1; j < n && ! found; ++j)
        {
            const auto b = work[j];

            if (b == a || ! sharesEndpoint (b, a))
                continue;

            for (auto k = j + 1; k < n; ++k)
            {
                const auto c = work[k];

                if (c == b || c == a)
                    continue;

                TriPoint<int> withA, withB;

                // The two shared points must differ; if they are the same, the three lines meet in
                // one vertex and enclose nothing.
                if (! (sharesEndpoint (c, a, withA) && sharesEndpoint (c, b, withB)) || withA == withB)
                    continue;

                const auto third = (c.start == a.start || c.start == a.end) ? c.end : c.start;
                const Triangle candidate { a.start.x, a.start.y, a.end.x, a.end.y, third.x, third.y };

                if (std::any_of (result.begin(), result.end(),
                                 [&] (const Triangle& t) { return isSameTriangle (candidate, t); }))
                    continue;

                // An outline around another vertex is passed over, and its lines stay available
                // for smaller triangles.
                if (std::any_of (vertices.begin(), vertices.end(),
                                 [&] (TriPoint<int> v) { return containsPoint (candidate, v); }))
                    continue;

                result.push_back (candidate);
                // Erased from the highest index down, so the lower indices stay right. i is not
                // moved on, because the next line has slid into its place; each round removes
                // three lines or advances i, so the loop ends.
                work.erase (work.begin() + (std::ptrdiff_t) k);
                work.erase (work.begin() + (std::ptrdiff_t) j);
                work.erase (work.begin() + (std::ptrdiff_t) i);
                found = true;
                break;
            }
        }

        if (! found)
            ++i;
    }

    return result;
}
