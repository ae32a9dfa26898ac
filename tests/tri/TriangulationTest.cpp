#include "tri/core/Triangulation.h"

#include "VertexSets.h"

#include <gtest/gtest.h>

namespace
{
    long long twiceArea (const Triangle& t)
    {
        const long long a = (long long) (t.x1 - t.x0) * (t.y2 - t.y0) - (long long) (t.y1 - t.y0) * (t.x2 - t.x0);
        return a < 0 ? -a : a;
    }

    TriLine<int> line (int x0, int y0, int x1, int y1)   { return { { x0, y0 }, { x1, y1 } }; }
}

//==============================================================================
TEST (Triangulation, GeneralPositionCoversTheRectangleExactly)
{
    std::mt19937 rng (12345);

    for (int run = 0; run < 25; ++run)
    {
        const auto vertices = VertexSets::generalPosition (rng);
        const auto edges = Triangulation::findEdges (vertices);
        const auto triangles = Triangulation::findTriangles (edges, vertices);

        ASSERT_EQ (edges.size(), 140u) << "run " << run;
        ASSERT_EQ (triangles.size(), 92u) << "run " << run;

        long long area = 0;
        for (const auto& t : triangles)
        {
            EXPECT_GT (twiceArea (t), 0);
            area += twiceArea (t);
        }

        EXPECT_EQ (area, 2LL * 624 * 464) << "run " << run;

        for (std::size_t i = 1; i < edges.size(); ++i)
            EXPECT_LE (edges[i - 1].length, edges[i].length);
    }
}

TEST (Triangulation, SquareKeepsTheFirstGeneratedDiagonal)
{
    const Triangulation::Vertices square { { 0, 0 }, { 10, 0 }, { 0, 10 }, { 10, 10 } };
    const auto edges = Triangulation::findEdges (square);

    ASSERT_EQ (edges.size(), 5u);
    EXPECT_EQ (edges.back().line, line (0, 0, 10, 10));
    EXPECT_EQ (edges.back().length, 14);

    const auto triangles = Triangulation::findTriangles (edges, square);
    ASSERT_EQ (triangles.size(), 2u);
    EXPECT_EQ (twiceArea (triangles[0]) + twiceArea (triangles[1]), 200);
}

TEST (Triangulation, CollinearVertices)
{
    // A, B, C on a line: the long edge is parallel to the short ones and survives,
    // and the zero-area triangle is found.
    const Triangulation::Vertices line3 { { 0, 0 }, { 10, 0 }, { 20, 0 } };
    const auto edges3 = Triangulation::findEdges (line3);
    ASSERT_EQ (edges3.size(), 3u);
    EXPECT_EQ (edges3.back().line, line (0, 0, 20, 0));

    const auto triangles3 = Triangulation::findTriangles (edges3, line3);
    ASSERT_EQ (triangles3.size(), 1u);
    EXPECT_EQ (triangles3[0], (Triangle { 0, 0, 10, 0, 20, 0 }));

    // A fourth vertex on the same line lies "inside" every such triangle, so none is found.
    const Triangulation::Vertices line4 { { 0, 0 }, { 10, 0 }, { 20, 0 }, { 35, 0 } };
    const auto edges4 = Triangulation::findEdges (line4);
    EXPECT_EQ (edges4.size(), 6u);
    EXPECT_TRUE (Triangulation::findTriangles (edges4, line4).empty());

    // A shorter edge from B that touches AC at B drops AC.
    const Triangulation::Vertices withApex { { 0, 0 }, { 10, 0 }, { 20, 0 }, { 10, 10 } };
    const auto edgesApex = Triangulation::findEdges (withApex);
    for (const auto& e : edgesApex)
        EXPECT_NE (e.line, line (0, 0, 20, 0));
    EXPECT_EQ (Triangulation::findTriangles (edgesApex, withApex).size(), 2u);
}

//==============================================================================
TEST (Triangulation, CrossingRules)
{
    struct { TriLine<int> candidate, kept; bool crosses; } cases[] = {
        { line (0, 0, 10, 10), line (0, 10, 10, 0), true },    // proper crossing
        { line (0, 0, 10, 10), line (10, 10, 20, 0), false },  // shared end
        { line (0, 0, 10, 0), line (5, 0, 5, 10), true },      // kept edge ends on the candidate
        { line (5, 0, 5, 10), line (0, 0, 10, 0), true },      // candidate ends on the kept edge
        { line (0, 0, 10, 0), line (5, 0, 15, 0), false },     // collinear overlap: parallel never meets
        { line (0, 0, 10, 0), line (0, 1, 10, 1), false },
        { line (0, 0, 4, 4), line (5, 5, 9, 0), false },       // lines meet outside the segments
        { line (0, 0, 10, 10), line (5, 5, 5, 5), false },     // a zero-length kept edge
    };

    for (const auto& c : cases)
        EXPECT_EQ (Triangulation::crosses (c.candidate, c.kept), c.crosses)
            << c.candidate.start.x << "," << c.candidate.start.y << " " << c.kept.start.x << "," << c.kept.start.y;
}

TEST (Triangulation, SharesEndpointPrefersTheEnd)
{
    TriPoint<int> p;
    EXPECT_TRUE (Triangulation::sharesEndpoint (line (1, 1, 2, 2), line (2, 2, 3, 3), p));
    EXPECT_EQ (p, (TriPoint<int> { 2, 2 }));
    EXPECT_TRUE (Triangulation::sharesEndpoint (line (1, 1, 2, 2), line (5, 5, 1, 1), p));
    EXPECT_EQ (p, (TriPoint<int> { 1, 1 }));
    EXPECT_TRUE (Triangulation::sharesEndpoint (line (1, 1, 2, 2), line (2, 2, 1, 1), p));
    EXPECT_EQ (p, (TriPoint<int> { 2, 2 }));
    EXPECT_FALSE (Triangulation::sharesEndpoint (line (1, 1, 2, 2), line (3, 3, 4, 4)));
}

TEST (Triangulation, ContainsPoint)
{
    const Triangle ccw { 0, 0, 10, 0, 0, 10 };
    const Triangle cw { 0, 0, 0, 10, 10, 0 };

    struct { TriPoint<int> p; bool inCcw, inCw; } cases[] = {
        { { 2, 2 }, true, true },
        { { 20, 20 }, false, false },
        { { 0, 0 }, false, false },     // a corner never counts
        { { 5, 0 }, true, false },      // on an edge: inside only when the other two values are positive
        { { 5, 5 }, true, false },
        { { -5, 0 }, false, false },
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (Triangulation::containsPoint (ccw, c.p), c.inCcw) << c.p.x << "," << c.p.y;
        EXPECT_EQ (Triangulation::containsPoint (cw, c.p), c.inCw) << c.p.x << "," << c.p.y;
    }

    // Every point of the line counts for a zero-area triangle.
    EXPECT_TRUE (Triangulation::containsPoint ({ 0, 0, 10, 0, 20, 0 }, { 35, 0 }));
}

TEST (Triangulation, SameTriangleAndCentroid)
{
    const Triangle t { 1, 2, 3, 4, 5, 6 };
    EXPECT_TRUE (Triangulation::isSameTriangle (t, { 5, 6, 1, 2, 3, 4 }));
    EXPECT_TRUE (Triangulation::isSameTriangle (t, { 3, 4, 5, 6, 1, 2 }));
    EXPECT_TRUE (Triangulation::isSameTriangle (t, { 1, 2, 5, 6, 3, 4 }));
    EXPECT_FALSE (Triangulation::isSameTriangle (t, { 1, 2, 3, 4, 5, 7 }));
    EXPECT_FALSE (Triangulation::isSameTriangle (t, { 1, 2, 1, 2, 3, 4 }));

    // 0.333, not a third: the sampled point lies slightly toward the origin.
    EXPECT_EQ (Triangulation::getCentroid ({ 8, 8, 632, 8, 8, 472 }), (TriPoint<int> { 215, 162 }));
    EXPECT_EQ (Triangulation::getCentroid ({ 1, 3, 1, 3, 1, 3 }), (TriPoint<int> { 0, 2 }));
    EXPECT_EQ (Triangulation::getCentroid ({ 300, 0, 300, 0, 300, 0 }).x, 299);
}
