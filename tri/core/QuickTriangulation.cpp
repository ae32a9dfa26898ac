#include "tri/core/QuickTriangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#if defined (__SSE2__)
 #include <emmintrin.h>
#endif

//==============================================================================
void QuickTriangulation::run (const Vertices& vertices)
{
    if (! isInExactRange (vertices))
    {
        edges = Triangulation::findEdges (vertices);
        triangles = Triangulation::findTriangles (edges, vertices);
        return;
    }

    findPositions (vertices);
    findEdges (vertices);
    findTriangles (vertices);
}

void QuickTriangulation::findPositions (const Vertices& vertices)
{
    const int n = (int) vertices.size();

    // Vertices at the same position are the same point to every equality test.
    positionOf.resize ((size_t) n);
    allDistinct = true;

    for (int i = 0; i < n; ++i)
    {
        positionOf[(size_t) i] = i;

        for (int k = 0; k < i; ++k)
        {
            if (vertices[(size_t) k] == vertices[(size_t) i])
            {
                positionOf[(size_t) i] = positionOf[(size_t) k];
                allDistinct = false;
                break;
            }
        }
    }
}

bool QuickTriangulation::isInExactRange (const Vertices& vertices) const noexcept
{
    if (vertices.empty())
        return true;

    int minX = vertices[0].x, maxX = minX, minY = vertices[0].y, maxY = minY;

    for (const auto& v : vertices)
    {
        minX = std::min (minX, v.x);  maxX = std::max (maxX, v.x);
        minY = std::min (minY, v.y);  maxY = std::max (maxY, v.y);
    }

    constexpr int limit = 1 << 20;
    return minX >= -limit && maxX <= limit && minY >= -limit && maxY <= limit
        && maxX - minX <= exactSpan && maxY - minY <= exactSpan;
}

//==============================================================================
namespace
{
    // Within the exact span the framework's float crossing test decides exactly as integers do:
    // every product and difference is exact, and no quotient rounds across 0 or 1. Its two line
    // parameters lie in [0, 1] exactly when each segment's ends are not strictly on one side of
    // the other's line; the sides of the kept edge's ends are tested first, as most pairs part there.
    inline bool crossesExactly (int p1x, int p1y, int p2x, int p2y, int p3x, int p3y, int p4x, int p4y) noexcept
    {
        const int d1x = p2x - p1x, d1y = p2y - p1y;
        const int side3 = d1x * (p3y - p1y) - d1y * (p3x - p1x);
        const int side4 = d1x * (p4y - p1y) - d1y * (p4x - p1x);

        if ((side3 > 0 && side4 > 0) || (side3 < 0 && side4 < 0))
            return false;

        // Parallel, collinear or zero-length: never meeting, or meeting at a shared end.
        const int divisor = side4 - side3;

        if (divisor == 0)
            return false;

        const int d2x = p4x - p3x, d2y = p4y - p3y;
        const int side1 = d2x * (p1y - p3y) - d2y * (p1x - p3x);
        const int side2 = side1 - divisor;

        if ((side1 > 0 && side2 > 0) || (side1 < 0 && side2 < 0))
            return false;

        const bool shared = (p1x == p3x && p1y == p3y) || (p1x == p4x && p1y == p4y)
                         || (p2x == p3x && p2y == p3y) || (p2x == p4x && p2y == p4y);
        return ! shared;
    }
}

//==============================================================================
void QuickTriangulation::clearKeptBoxes (const Vertices& vertices)
{
    // Boxes are kept relative to the lowest coordinates, so that within the exact span they
    // fit 16 bits and eight are compared at once.
    originX = originY = 0;

    if (! vertices.empty())
    {
        originX = vertices[0].x;
        originY = vertices[0].y;

        for (const auto& v : vertices)
        {
            originX = std::min (originX, v.x);
            originY = std::min (originY, v.y);
        }
    }

    // Vertices the same way, padded with points outside every box.
    numVertices = (int) vertices.size();
    const size_t padded = (vertices.size() + boxLanes - 1) / boxLanes * boxLanes;
    vertexX.assign (padded, std::numeric_limits<std::int16_t>::min());
    vertexY.assign (padded, std::numeric_limits<std::int16_t>::min());

    for (size_t i = 0; i < vertices.size(); ++i)
    {
        vertexX[i] = (std::int16_t) (vertices[i].x - originX);
        vertexY[i] = (std::int16_t) (vertices[i].y - originY);
    }

    numKeptBoxes = 0;
    lineX0.clear();  lineY0.clear();  lineX1.clear();  lineY1.clear();
    boxMinX.clear();
    boxMinY.clear();
    boxMaxX.clear();
    boxMaxY.clear();
}

void QuickTriangulation::addKeptBox (const Line& line)
{
    if (numKeptBoxes % boxLanes == 0)
    {
        // A fresh group of lanes, filled with boxes that overlap nothing.
        boxMinX.insert (boxMinX.end(), boxLanes, std::numeric_limits<std::int16_t>::max());
        // and lines of no length, which cross nothing
        for (auto* coordinates : { &lineX0, &lineY0, &lineX1, &lineY1 })
            coordinates->insert (coordinates->end(), boxLanes, 0.0f);
        boxMinY.insert (boxMinY.end(), boxLanes, std::numeric_limits<std::int16_t>::max());
        boxMaxX.insert (boxMaxX.end(), boxLanes, std::numeric_limits<std::int16_t>::min());
        boxMaxY.insert (boxMaxY.end(), boxLanes, std::numeric_limits<std::int16_t>::min());
    }

    const auto k = (size_t) numKeptBoxes++;
    lineX0[k] = (float) line.x0;  lineY0[k] = (float) line.y0;
    lineX1[k] = (float) line.x1;  lineY1[k] = (float) line.y1;
    boxMinX[k] = (std::int16_t) (std::min (line.x0, line.x1) - originX);
    boxMinY[k] = (std::int16_t) (std::min (line.y0, line.y1) - originY);
    boxMaxX[k] = (std::int16_t) (std::max (line.x0, line.x1) - originX);
    boxMaxY[k] = (std::int16_t) (std::max (line.y0, line.y1) - originY);
}

#if defined (__SSE2__)
unsigned QuickTriangulation::crossingLanes (const Line& line, size_t offset) const noexcept
{
    const auto p1x = _mm_set1_ps ((float) line.x0), p1y = _mm_set1_ps ((float) line.y0);
    const auto p2x = _mm_set1_ps ((float) line.x1), p2y = _mm_set1_ps ((float) line.y1);
    const auto d1x = _mm_sub_ps (p2x, p1x), d1y = _mm_sub_ps (p2y, p1y);
    const auto zero = _mm_setzero_ps();

    auto side = [] (__m128 dx, __m128 dy, __m128 ax, __m128 ay, __m128 px, __m128 py)
    {
        return _mm_sub_ps (_mm_mul_ps (dx, _mm_sub_ps (py, ay)), _mm_mul_ps (dy, _mm_sub_ps (px, ax)));
    };

    auto sameSide = [zero] (__m128 a, __m128 b)
    {
        return _mm_or_ps (_mm_and_ps (_mm_cmpgt_ps (a, zero), _mm_cmpgt_ps (b, zero)),
                          _mm_and_ps (_mm_cmplt_ps (a, zero), _mm_cmplt_ps (b, zero)));
    };

    auto same = [] (__m128 ax, __m128 ay, __m128 bx, __m128 by)
    {
        return _mm_and_ps (_mm_cmpeq_ps (ax, bx), _mm_cmpeq_ps (ay, by));
    };

    unsigned crossing = 0;

    for (size_t half = 0; half < 2; ++half)
    {
        const auto at = offset + half * 4;
        const auto p3x = _mm_loadu_ps (lineX0.data() + at), p3y = _mm_loadu_ps (lineY0.data() + at);
        const auto p4x = _mm_loadu_ps (lineX1.data() + at), p4y = _mm_loadu_ps (lineY1.data() + at);

        // As crossesExactly: the kept edge's ends not strictly on one side of the candidate, not
        // parallel, the candidate's ends not strictly on one side of the kept edge, no shared end.
        const auto side3 = side (d1x, d1y, p1x, p1y, p3x, p3y);
        const auto side4 = side (d1x, d1y, p1x, p1y, p4x, p4y);
        const auto d2x = _mm_sub_ps (p4x, p3x), d2y = _mm_sub_ps (p4y, p3y);
        const auto side1 = side (d2x, d2y, p3x, p3y, p1x, p1y);
        const auto side2 = side (d2x, d2y, p3x, p3y, p2x, p2y);

        const auto apart = _mm_or_ps (_mm_or_ps (sameSide (side3, side4), _mm_cmpeq_ps (side3, side4)),
                                      _mm_or_ps (sameSide (side1, side2),
                                                 _mm_or_ps (_mm_or_ps (same (p1x, p1y, p3x, p3y), same (p1x, p1y, p4x, p4y)),
                                                            _mm_or_ps (same (p2x, p2y, p3x, p3y), same (p2x, p2y, p4x, p4y)))));
        crossing |= ((unsigned) _mm_movemask_ps (apart) ^ 0xfu) << (half * 4);
    }

    return crossing;
}
#endif

int QuickTriangulation::findBlocker (const Line& line) const noexcept
{
    const auto minX = (std::int16_t) (std::min (line.x0, line.x1) - originX);
    const auto minY = (std::int16_t) (std::min (line.y0, line.y1) - originY);
    const auto maxX = (std::int16_t) (std::max (line.x0, line.x1) - originX);
    const auto maxY = (std::int16_t) (std::max (line.y0, line.y1) - originY);

    // Segments that meet share a point, so their boxes overlap (touching counts); only the
    // kept edges whose boxes overlap the candidate's get the exact test.
   #if defined (__SSE2__)
    const int numGroups = (numKeptBoxes + boxLanes - 1) / boxLanes;
    const auto cMinX = _mm_set1_epi16 (minX), cMinY = _mm_set1_epi16 (minY);
    const auto cMaxX = _mm_set1_epi16 (maxX), cMaxY = _mm_set1_epi16 (maxY);

    for (int g = 0; g < numGroups; ++g)
    {
        const auto offset = (size_t) g * boxLanes;
        const auto apart = _mm_or_si128 (_mm_or_si128 (_mm_cmplt_epi16 (_mm_loadu_si128 ((const __m128i*) (boxMaxX.data() + offset)), cMinX),
                                                       _mm_cmpgt_epi16 (_mm_loadu_si128 ((const __m128i*) (boxMinX.data() + offset)), cMaxX)),
                                         _mm_or_si128 (_mm_cmplt_epi16 (_mm_loadu_si128 ((const __m128i*) (boxMaxY.data() + offset)), cMinY),
                                                       _mm_cmpgt_epi16 (_mm_loadu_si128 ((const __m128i*) (boxMinY.data() + offset)), cMaxY)));

        // Two mask bits per lane; keep one.
        if ((~_mm_movemask_epi8 (apart) & 0x5555) == 0)
            continue;

        // The exact test for all eight lanes at once: every product and sum here is an integer
        // below 2^24, so single precision holds it exactly.
        const auto crossing = crossingLanes (line, offset);

        if (crossing != 0)
            return (int) offset + __builtin_ctz (crossing);
    }
   #else
    for (int k = 0; k < numKeptBoxes; ++k)
    {
        const auto i = (size_t) k;
        const auto& l = keptLines[i];

        if (boxMaxX[i] >= minX && boxMinX[i] <= maxX && boxMaxY[i] >= minY && boxMinY[i] <= maxY
             && crossesExactly (line.x0, line.y0, line.x1, line.y1, l.x0, l.y0, l.x1, l.y1))
            return k;
    }
   #endif

    return -1;
}

namespace
{
    // Directions ordered counter-clockwise from the positive x axis; exact for integer vectors.
    inline bool isInUpperHalf (int dx, int dy) noexcept    { return dy > 0 || (dy == 0 && dx > 0); }

    inline bool comesBefore (int ax, int ay, int bx, int by) noexcept
    {
        const bool upperA = isInUpperHalf (ax, ay), upperB = isInUpperHalf (bx, by);

        if (upperA != upperB)
            return upperA;

        return (long long) ax * by - (long long) ay * bx > 0;
    }
}

void QuickTriangulation::addAround (int vertex, int neighbour, const Vertices& vertices)
{
    const auto v = vertices[(size_t) vertex], w = vertices[(size_t) neighbour];
    const int dx = w.x - v.x, dy = w.y - v.y;

    // A neighbour at the vertex's own position has no direction.
    if (dx == 0 && dy == 0)
        return;

    auto* list = around.data() + vertex * maxFanVertices;
    int& count = aroundCount[(size_t) vertex];
    int i = count;

    for (; i > 0; --i)
    {
        const auto p = vertices[(size_t) list[i - 1]];

        if (! comesBefore (dx, dy, p.x - v.x, p.y - v.y))
            break;

        list[i] = list[i - 1];
        aroundX[(size_t) (vertex * maxFanVertices + i)] = aroundX[(size_t) (vertex * maxFanVertices + i - 1)];
        aroundY[(size_t) (vertex * maxFanVertices + i)] = aroundY[(size_t) (vertex * maxFanVertices + i - 1)];
    }

    list[i] = (std::int8_t) neighbour;
    aroundX[(size_t) (vertex * maxFanVertices + i)] = dx;
    aroundY[(size_t) (vertex * maxFanVertices + i)] = dy;
    ++count;
}

int QuickTriangulation::findBlockerInSector (const Line& line, int vertex, int other, const Vertices& vertices) const noexcept
{
    // The candidate leaves the vertex between two neighbours that follow each other round it; if
    // they are joined, closing a triangle of less than half a turn, a candidate reaching beyond
    // it crosses that third side. Anything less clear-cut is left to the other searches.
    const int count = aroundCount[(size_t) vertex];

    if (count < 2)
        return -1;

    const auto v = vertices[(size_t) vertex], o = vertices[(size_t) other];
    const int dx = o.x - v.x, dy = o.y - v.y;
    const auto* list = around.data() + vertex * maxFanVertices;
    const auto* dirX = aroundX.data() + vertex * maxFanVertices;
    const auto* dirY = aroundY.data() + vertex * maxFanVertices;
    const bool upper = isInUpperHalf (dx, dy);

    // The neighbours not after the candidate's direction come first in the order; count them
    // without a branch per neighbour.
    int next = 0;

    for (int i = 0; i < count; ++i)
    {
        const bool upperN = isInUpperHalf (dirX[i], dirY[i]);
        const bool notAfter = upper != upperN ? upperN : dirX[i] * dy - dirY[i] * dx >= 0;
        next += notAfter ? 1 : 0;
    }

    const int a = list[next > 0 ? next - 1 : count - 1], b = list[next < count ? next : 0];
    const auto pa = vertices[(size_t) a], pb = vertices[(size_t) b];
    const int ax = pa.x - v.x, ay = pa.y - v.y, bx = pb.x - v.x, by = pb.y - v.y;

    // Strictly inside the turn from a to b, and that turn under half a circle.
    if ((long long) ax * dy - (long long) ay * dx <= 0 || (long long) dx * by - (long long) dy * bx <= 0
         || (long long) ax * by - (long long) ay * bx <= 0)
        return -1;

    if (((neighbours[(size_t) a] >> b) & 1) == 0)
        return -1;

    const int k = edgeBetween[(size_t) (a * (int) vertices.size() + b)];
    const auto& l = keptLines[(size_t) k];
    return crossesExactly (line.x0, line.y0, line.x1, line.y1, l.x0, l.y0, l.x1, l.y1) ? k : -1;
}

void QuickTriangulation::markIfEmpty (int a, int b, int c, const Vertices& vertices)
{
    const auto pa = vertices[(size_t) a], pb = vertices[(size_t) b], pc = vertices[(size_t) c];
    auto orient = [] (TriPoint<int> p, TriPoint<int> q, TriPoint<int> r)
    {
        const int value = (q.x - p.x) * (r.y - p.y) - (q.y - p.y) * (r.x - p.x);
        return (value > 0) - (value < 0);
    };

    const int turn = orient (pa, pb, pc);

    if (turn == 0)
        return;

    // Empty: no other vertex inside the triangle or on its sides, by exact integer tests.
    const int minX = std::min ({ pa.x, pb.x, pc.x }), maxX = std::max ({ pa.x, pb.x, pc.x });
    const int minY = std::min ({ pa.y, pb.y, pc.y }), maxY = std::max ({ pa.y, pb.y, pc.y });

    const bool holdsOne = anyVertexInBox (minX, minY, maxX, maxY, [&] (int i)
    {
        const auto v = vertices[(size_t) i];
        return i != a && i != b && i != c
            && orient (pa, pb, v) * turn >= 0 && orient (pb, pc, v) * turn >= 0 && orient (pc, pa, v) * turn >= 0;
    });

    if (holdsOne)
        return;

    const int pairs[3][3] = { { a, b, c }, { b, c, a }, { c, a, b } };
    const int n = (int) vertices.size();

    for (const auto& p : pairs)
    {
        emptyThirds[(size_t) (p[0] * n + p[1])] |= std::uint64_t (1) << p[2];
        emptyThirds[(size_t) (p[1] * n + p[0])] |= std::uint64_t (1) << p[2];
    }
}

void QuickTriangulation::markClosed (int vertex, const Vertices& vertices)
{
    // Surrounded by empty triangles, each of less than half a turn, the vertex lies inside their
    // union, and every other vertex outside it; an edge from it to any vertex not yet joined
    // leaves the union through a far side, touching or crossing it, so it is dropped.
    const int count = aroundCount[(size_t) vertex];

    if (count < 3 || ((closedVertices >> vertex) & 1) != 0)
        return;

    const int n = (int) vertices.size();
    const auto* list = around.data() + vertex * maxFanVertices;
    const auto* dirX = aroundX.data() + vertex * maxFanVertices;
    const auto* dirY = aroundY.data() + vertex * maxFanVertices;

    for (int i = 0; i < count; ++i)
    {
        const int j = i + 1 < count ? i + 1 : 0;

        if (dirX[i] * dirY[j] - dirY[i] * dirX[j] <= 0
             || ((emptyThirds[(size_t) (vertex * n + list[i])] >> list[j]) & 1) == 0)
            return;
    }

    closedVertices |= std::uint64_t (1) << vertex;
}

//==============================================================================
void QuickTriangulation::findEdges (const Vertices& vertices)
{
    const int n = (int) vertices.size();
    candidateLength.clear();
    candidateStart.clear();
    candidateEnd.clear();
    int maxLength = 0;

    for (int i = 0; i + 1 < n; ++i)
    {
        const auto a = vertices[(size_t) i];

        for (int k = i + 1; k < n; ++k)
        {
            const auto b = vertices[(size_t) k];
            // Coordinates lie within 2^21 here, so the sum of squares is exact in double and the
            // truncated root equals the reference's.
            const auto dx = (long long) a.x - b.x, dy = (long long) a.y - b.y;
            const int length = (int) std::sqrt ((double) (dx * dx + dy * dy));
            candidateLength.push_back (length);
            candidateStart.push_back (i);
            candidateEnd.push_back (k);
            maxLength = std::max (maxLength, length);
        }
    }

    // Counting sort by length keeps the generation order among equal lengths,
    // exactly as the stable sort does.
    const size_t numCandidates = candidateLength.size();
    lengthCounts.assign ((size_t) maxLength + 2, 0);

    for (const int length : candidateLength)
        ++lengthCounts[(size_t) length + 1];

    for (size_t i = 1; i < lengthCounts.size(); ++i)
        lengthCounts[i] += lengthCounts[i - 1];

    order.resize (numCandidates);

    for (size_t i = 0; i < numCandidates; ++i)
        order[(size_t) lengthCounts[(size_t) candidateLength[i]]++] = (int) i;

    edges.clear();
    keptStart.clear();
    keptEnd.clear();
    keptLines.clear();
    clearKeptBoxes (vertices);
    blockerAt.assign ((size_t) n, -1);

    // Adjacency by bit masks needs a bit per vertex; the editor has 49.
    const bool useFans = n <= 64;

    if (useFans)
    {
        neighbours.assign ((size_t) n, 0);
        edgeBetween.resize ((size_t) (n * n));
        around.resize ((size_t) (n * maxFanVertices));
        aroundX.resize ((size_t) (n * maxFanVertices));
        aroundY.resize ((size_t) (n * maxFanVertices));
        aroundCount.assign ((size_t) n, 0);
        emptyThirds.assign ((size_t) (n * n), 0);
    }

    // A vertex wholly surrounded by empty triangles sends no further edge: see markClosed.
    const bool useClosures = useFans && allDistinct;
    closedVertices = 0;
    int lastBlocker = -1;

    auto crossesKept = [this] (const Line& c, int k)
    {
        const auto& l = keptLines[(size_t) k];
        return crossesExactly (c.x0, c.y0, c.x1, c.y1, l.x0, l.y0, l.x1, l.y1);
    };

    for (const int index : order)
    {
        const int s = candidateStart[(size_t) index], e = candidateEnd[(size_t) index];
        const auto p = vertices[(size_t) s], q = vertices[(size_t) e];
        const Line line { p.x, p.y, q.x, q.y };

        // A candidate that leaves either end through a triangle already closed there, and reaches
        // beyond it, crosses its far side: that decides almost every candidate that is dropped.
        // Without the fans, edges that blocked earlier candidates, overall and at either end,
        // often block this one too. Whatever remains is checked against every kept edge.
        int blocker = -1;

        if (useClosures && (((closedVertices >> s) | (closedVertices >> e)) & 1) != 0)
            continue;

        if (useFans)
        {
            blocker = findBlockerInSector (line, s, e, vertices);

            if (blocker < 0)
                blocker = findBlockerInSector (line, e, s, vertices);
        }
        else
        {
            for (const int guess : { lastBlocker, blockerAt[(size_t) s], blockerAt[(size_t) e] })
            {
                if (guess >= 0 && crossesKept (line, guess))
                {
                    blocker = guess;
                    break;
                }
            }
        }

        if (blocker < 0)
            blocker = findBlocker (line);

        if (blocker >= 0)
        {
            lastBlocker = blockerAt[(size_t) s] = blockerAt[(size_t) e] = blocker;
            continue;
        }

        edges.push_back ({ candidateLength[(size_t) index], { p, q } });
        keptStart.push_back (s);
        keptEnd.push_back (e);
        keptLines.push_back (line);

        if (useFans)
        {
            const int k = (int) edges.size() - 1;

            addAround (s, e, vertices);
            addAround (e, s, vertices);
            const auto closing = neighbours[(size_t) s] & neighbours[(size_t) e];
            neighbours[(size_t) s] |= std::uint64_t (1) << e;
            neighbours[(size_t) e] |= std::uint64_t (1) << s;
            edgeBetween[(size_t) (s * n + e)] = edgeBetween[(size_t) (e * n + s)] = (std::int16_t) k;

            if (useClosures && closing != 0)
            {
                for (auto c = closing; c != 0; c &= c - 1)
                    markIfEmpty (s, e, __builtin_ctzll (c), vertices);

                markClosed (s, vertices);
                markClosed (e, vertices);

                for (auto c = closing; c != 0; c &= c - 1)
                    markClosed (__builtin_ctzll (c), vertices);
            }
        }
        addKeptBox (line);
    }
}

//==============================================================================
bool QuickTriangulation::holdsAnyVertex (const Triangle& t, const Vertices& vertices) const noexcept
{
    const long long area = (long long) (t.x1 - t.x0) * (t.y2 - t.y0) - (long long) (t.y1 - t.y0) * (t.x2 - t.x0);

    if (area == 0)
    {
        // A flat triangle "holds" every point of its line, even beyond its ends.
        for (const auto& v : vertices)
            if (Triangulation::containsPoint (t, v))
                return true;

        return false;
    }

    // A proper triangle holds only points of its closed area, so of its box.
    const int minX = std::min ({ t.x0, t.x1, t.x2 }), maxX = std::max ({ t.x0, t.x1, t.x2 });
    const int minY = std::min ({ t.y0, t.y1, t.y2 }), maxY = std::max ({ t.y0, t.y1, t.y2 });

    return anyVertexInBox (minX, minY, maxX, maxY, [&] (int i) { return Triangulation::containsPoint (t, vertices[(size_t) i]); });
}

template <typename Test>
bool QuickTriangulation::anyVertexInBox (int minX, int minY, int maxX, int maxY, Test&& test) const noexcept
{
   #if defined (__SSE2__)
    // Eight vertices at a time against the box; the test only for those inside it.
    const auto lowX = _mm_set1_epi16 ((std::int16_t) (minX - originX)), highX = _mm_set1_epi16 ((std::int16_t) (maxX - originX));
    const auto lowY = _mm_set1_epi16 ((std::int16_t) (minY - originY)), highY = _mm_set1_epi16 ((std::int16_t) (maxY - originY));

    for (size_t offset = 0; offset < vertexX.size(); offset += boxLanes)
    {
        const auto x = _mm_loadu_si128 ((const __m128i*) (vertexX.data() + offset));
        const auto y = _mm_loadu_si128 ((const __m128i*) (vertexY.data() + offset));
        const auto outside = _mm_or_si128 (_mm_or_si128 (_mm_cmplt_epi16 (x, lowX), _mm_cmpgt_epi16 (x, highX)),
                                           _mm_or_si128 (_mm_cmplt_epi16 (y, lowY), _mm_cmpgt_epi16 (y, highY)));

        for (auto inside = (unsigned) ~_mm_movemask_epi8 (outside) & 0x5555u; inside != 0; inside &= inside - 1)
            if (test ((int) offset + __builtin_ctz (inside) / 2))
                return true;
    }
   #else
    for (int i = 0; i < numVertices; ++i)
    {
        const int x = vertexX[(size_t) i] + originX, y = vertexY[(size_t) i] + originY;

        if (x >= minX && x <= maxX && y >= minY && y <= maxY && test (i))
            return true;
    }
   #endif

    return false;
}

void QuickTriangulation::findTriangles (const Vertices& vertices)
{
    const int n = (int) vertices.size();

    if (allDistinct && n <= 64)
        findTrianglesOfDistinctVertices (vertices);
    else
        findTrianglesByPosition (vertices);
}

void QuickTriangulation::findTrianglesOfDistinctVertices (const Vertices& vertices)
{
    // With every vertex at its own position, an entry B after A that shares an end u of A and
    // leads to w admits as C only the entries of the edge joining w to A's other end, and all of
    // them give the triangle (A, w); so for each B only the first live entry of that edge after
    // B counts, and whether it is taken depends only on the triangle.
    const int n = (int) vertices.size();
    const int m = (int) edges.size();
    const int numEntries = 2 * m;
    const int words = (numEntries + 63) / 64;

    incidentBits.assign ((size_t) (n * words), 0);
    aliveBits.assign ((size_t) words, 0);

    for (int entry = 0; entry < numEntries; ++entry)
    {
        const int e = entry < m ? entry : entry - m;
        const auto bit = std::uint64_t (1) << (entry & 63);
        incidentBits[(size_t) (keptStart[(size_t) e] * words + entry / 64)] |= bit;
        incidentBits[(size_t) (keptEnd[(size_t) e] * words + entry / 64)] |= bit;
        aliveBits[(size_t) (entry / 64)] |= bit;
    }

    auto isAlive = [this] (int entry) { return ((aliveBits[(size_t) (entry / 64)] >> (entry & 63)) & 1) != 0; };
    auto kill = [this] (int entry) { aliveBits[(size_t) (entry / 64)] &= ~(std::uint64_t (1) << (entry & 63)); };

    for (const auto index : foundMaskEntries)
        foundThirds[index] = 0;

    foundThirds.resize ((size_t) (n * n), 0);
    foundMaskEntries.clear();
    triangles.clear();

    for (int i = 0; i < numEntries; ++i)
    {
        if (! isAlive (i))
            continue;

        const int edgeA = i < m ? i : i - m;
        const int u = keptStart[(size_t) edgeA], v = keptEnd[(size_t) edgeA];
        const auto& a = edges[(size_t) edgeA].line;
        const auto* incidentU = incidentBits.data() + u * words;
        const auto* incidentV = incidentBits.data() + v * words;

        for (int word = i / 64; word < words; ++word)
        {
            auto later = (incidentU[word] | incidentV[word]) & aliveBits[(size_t) word];

            if (word == i / 64)
                later &= ~((std::uint64_t (2) << (i & 63)) - 1);

            bool found = false;

            for (; later != 0 && ! found; later &= later - 1)
            {
                const int j = word * 64 + __builtin_ctzll (later);
                const int edgeB = j < m ? j : j - m;

                if (edgeB == edgeA)
                    continue;

                const int bs = keptStart[(size_t) edgeB], be = keptEnd[(size_t) edgeB];
                const int shared = (bs == u || bs == v) ? bs : be;
                const int w = shared == bs ? be : bs;
                const int other = shared == u ? v : u;

                if (((neighbours[(size_t) other] >> w) & 1) == 0)
                    continue;

                const int edgeC = edgeBetween[(size_t) (other * n + w)];
                const int k = (edgeC > j && isAlive (edgeC)) ? edgeC
                            : (edgeC + m > j && isAlive (edgeC + m)) ? edgeC + m : -1;

                if (k < 0 || ((foundThirds[(size_t) (u * n + v)] >> w) & 1) != 0)
                    continue;

                const auto third = vertices[(size_t) w];
                const Triangle candidate { a.start.x, a.start.y, a.end.x, a.end.y, third.x, third.y };

                // A triangle found empty while its edges were kept holds no vertex by the
                // reference's test either: a point outside it lies strictly beyond a side.
                const bool knownEmpty = ((emptyThirds[(size_t) (u * n + v)] >> w) & 1) != 0;

                if (! knownEmpty && holdsAnyVertex (candidate, vertices))
                    continue;

                triangles.push_back (candidate);
                markFound (u, v, w, n);
                kill (i);
                kill (j);
                kill (k);
                found = true;
            }

            if (found)
                break;
        }
    }
}

void QuickTriangulation::markFound (int a, int b, int c, int n)
{
    const int pairs[3][3] = { { a, b, c }, { b, c, a }, { c, a, b } };

    for (const auto& p : pairs)
    {
        for (const auto index : { (size_t) (p[0] * n + p[1]), (size_t) (p[1] * n + p[0]) })
        {
            foundThirds[index] |= std::uint64_t (1) << p[2];
            foundMaskEntries.push_back (index);
        }
    }
}

void QuickTriangulation::findTrianglesByPosition (const Vertices& vertices)
{
    const int n = (int) vertices.size();

    const size_t m = edges.size();
    work.clear();
    startId.clear();
    endId.clear();

    for (int pass = 0; pass < 2; ++pass)
    {
        for (size_t e = 0; e < m; ++e)
        {
            work.push_back (edges[e].line);
            startId.push_back (positionOf[(size_t) keptStart[e]]);
            endId.push_back (positionOf[(size_t) keptEnd[e]]);
        }
    }

    alive.assign (work.size(), 1);
    incident.resize ((size_t) n);

    for (auto& list : incident)
        list.clear();

    for (int e = 0; e < (int) work.size(); ++e)
    {
        incident[(size_t) startId[(size_t) e]].push_back (e);

        if (endId[(size_t) e] != startId[(size_t) e])
            incident[(size_t) endId[(size_t) e]].push_back (e);
    }

    triangles.clear();
    triangleKeys.clear();

    auto keyOf = [] (int a, int b, int c)
    {
        if (a > b) std::swap (a, b);
        if (b > c) std::swap (b, c);
        if (a > b) std::swap (a, b);
        return ((std::uint64_t) a << 42) | ((std::uint64_t) b << 21) | (std::uint64_t) c;
    };

    // Removing entries keeps the others in order, so the working list is walked by original
    // position, skipping removed entries; the search for each entry looks only forward, at
    // entries that touch one of its ends (only those can share an endpoint with it).
    for (int i = 0; i < (int) work.size(); ++i)
    {
        if (! alive[(size_t) i])
            continue;

        const auto a = work[(size_t) i];
        const int u = startId[(size_t) i], v = endId[(size_t) i];
        const auto& listU = incident[(size_t) u];
        const auto& listV = incident[(size_t) v];

        merged.clear();
        std::merge (std::upper_bound (listU.begin(), listU.end(), i), listU.end(),
                    std::upper_bound (listV.begin(), listV.end(), i), listV.end(),
                    std::back_inserter (merged));
        merged.erase (std::unique (merged.begin(), merged.end()), merged.end());
        merged.erase (std::remove_if (merged.begin(), merged.end(), [this] (int e) { return ! alive[(size_t) e]; }),
                      merged.end());

        bool found = false;

        for (size_t jj = 0; jj < merged.size() && ! found; ++jj)
        {
            const int j = merged[jj];
            const auto b = work[(size_t) j];

            if (b == a)
                continue;

            for (size_t kk = jj + 1; kk < merged.size(); ++kk)
            {
                const int k = merged[kk];
                const auto c = work[(size_t) k];

                if (c == b || c == a)
                    continue;

                TriPoint<int> withA, withB;

                if (! (Triangulation::sharesEndpoint (c, a, withA) && Triangulation::sharesEndpoint (c, b, withB))
                     || withA == withB)
                    continue;

                const bool startOnA = c.start == a.start || c.start == a.end;
                const auto third = startOnA ? c.end : c.start;
                const int thirdId = startOnA ? endId[(size_t) k] : startId[(size_t) k];
                const auto key = keyOf (u, v, thirdId);

                if (std::find (triangleKeys.begin(), triangleKeys.end(), key) != triangleKeys.end())
                    continue;

                const Triangle candidate { a.start.x, a.start.y, a.end.x, a.end.y, third.x, third.y };

                if (holdsAnyVertex (candidate, vertices))
                    continue;

                triangles.push_back (candidate);
                triangleKeys.push_back (key);
                alive[(size_t) i] = alive[(size_t) j] = alive[(size_t) k] = 0;
                found = true;
                break;
            }
        }
    }
}
