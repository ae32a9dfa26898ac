#pragma once

#include "tri/core/Edge.h"
#include "tri/core/Triangle.h"

#include <vector>

/** The greedy triangulation of the editor's vertices, step by step as the game defines it.
    This is the reference; QuickTriangulation gives the same results faster.
*/
class Triangulation
{
public:
    using Vertices = std::vector<TriPoint<int>>;

    /** All pairs (i < k) joined, sorted by truncated length (stably), then kept greedily
        unless they cross an edge kept before them. Shortest first.
    */
    static std::vector<Edge> findEdges (const Vertices& vertices);

    /** The triangles enclosed by the kept edges, in the order the working-list search finds them. */
    static std::vector<Triangle> findTriangles (const std::vector<Edge>& edges, const Vertices& vertices);

    //==============================================================================
    /** Distance between the ends, truncated toward zero. */
    static int lengthOf (const TriLine<int>& line) noexcept;

    /** The edge's candidate record for vertices a (lower index) and b. */
    static Edge makeEdge (TriPoint<int> a, TriPoint<int> b) noexcept;

    /** Whether a candidate crosses a kept edge: the segments meet and share no endpoint. */
    static bool crosses (const TriLine<int>& candidate, const TriLine<int>& kept) noexcept;

    /** The framework's Line<float>::intersects, reproduced: meeting at the first's end and the
        second's start, or a proper (non-parallel) meeting with both parameters in [0, 1].
    */
    static bool segmentsMeet (const TriLine<float>& a, const TriLine<float>& b) noexcept;

    /** Set when an end of a equals an end of b; point is a's start, or a's end if that matched too. */
    template <typename ValueType>
    static bool sharesEndpoint (const TriLine<ValueType>& a, const TriLine<ValueType>& b,
                                TriPoint<ValueType>& point) noexcept
    {
        bool shared = false;

        if (a.start == b.start || a.start == b.end)
        {
            point = a.start;
            shared = true;
        }

        if (a.end == b.start || a.end == b.end)
        {
            point = a.end;
            shared = true;
        }

        return shared;
    }

    template <typename ValueType>
    static bool sharesEndpoint (const TriLine<ValueType>& a, const TriLine<ValueType>& b) noexcept
    {
        TriPoint<ValueType> ignored;
        return sharesEndpoint (a, b, ignored);
    }

    /** Whether p lies inside (a point on an edge counts when the other two signs are positive);
        a corner of the triangle itself is never inside.
    */
    static bool containsPoint (const Triangle& triangle, TriPoint<int> p) noexcept;

    /** The same three vertices in any order. */
    static bool isSameTriangle (const Triangle& a, const Triangle& b) noexcept;

    /** The vertex sums times 0.333 (not a third), truncated: the point whose colour is sampled. */
    static TriPoint<int> getCentroid (const Triangle& triangle) noexcept;
};
