#include "tri/core/QuickTriangulation.h"

#include <algorithm>
#include <cstdlib>

//==============================================================================
void QuickTriangulation::run (const Vertices& vertices)
{
    if (! isInExactRange (vertices))
    {
        edges = Triangulation::findEdges (vertices);
        triangles = Triangulation::findTriangles (edges, vertices);
        return;
    }

    findEdges (vertices);
    findTriangles (vertices);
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
void QuickTriangulation::findEdges (const Vertices& vertices)
{
    const int n = (int) vertices.size();
    candidates.clear();
    candidateStart.clear();
    candidateEnd.clear();
    int maxLength = 0;

    for (int i = 0; i + 1 < n; ++i)
    {
        for (int k = i + 1; k < n; ++k)
        {
            candidates.push_back (Triangulation::makeEdge (vertices[(size_t) i], vertices[(size_t) k]));
            candidateStart.push_back (i);
            candidateEnd.push_back (k);
            maxLength = std::max (maxLength, candidates.back().length);
        }
    }

    // Counting sort by length keeps the generation order among equal lengths,
    // exactly as the stable sort does.
    lengthCounts.assign ((size_t) maxLength + 2, 0);

    for (const auto& c : candidates)
        ++lengthCounts[(size_t) c.length + 1];

    for (size_t i = 1; i < lengthCounts.size(); ++i)
        lengthCounts[i] += lengthCounts[i - 1];

    order.resize (candidates.size());

    for (size_t i = 0; i < candidates.size(); ++i)
        order[(size_t) lengthCounts[(size_t) candidates[i].length]++] = (int) i;

    edges.clear();
    keptStart.clear();
    keptEnd.clear();
    keptBoxes.clear();
    int lastBlocker = -1;

    for (const int index : order)
    {
        const auto& candidate = candidates[(size_t) index];
        const auto& l = candidate.line;
        const Box box { (float) std::min (l.start.x, l.end.x), (float) std::min (l.start.y, l.end.y),
                        (float) std::max (l.start.x, l.end.x), (float) std::max (l.start.y, l.end.y) };

        // The edge that blocked the previous candidate often blocks this one too.
        if (lastBlocker >= 0 && Triangulation::crosses (l, edges[(size_t) lastBlocker].line))
            continue;

        bool crossing = false;
        const int keptCount = (int) edges.size();
        const Box* boxes = keptBoxes.data();

        for (int k = 0; k < keptCount; ++k)
        {
            // Segments that meet share a point, so their boxes overlap (touching counts).
            const auto& b = boxes[k];

            if (b.maxX < box.minX || b.minX > box.maxX || b.maxY < box.minY || b.minY > box.maxY)
                continue;

            if (k != lastBlocker && Triangulation::crosses (l, edges[(size_t) k].line))
            {
                lastBlocker = k;
                crossing = true;
                break;
            }
        }

        if (crossing)
            continue;

        edges.push_back (candidate);
        keptStart.push_back (candidateStart[(size_t) index]);
        keptEnd.push_back (candidateEnd[(size_t) index]);
        keptBoxes.push_back (box);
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

    for (const auto& v : vertices)
        if (v.x >= minX && v.x <= maxX && v.y >= minY && v.y <= maxY && Triangulation::containsPoint (t, v))
            return true;

    return false;
}

void QuickTriangulation::findTriangles (const Vertices& vertices)
{
    const int n = (int) vertices.size();

    // Vertices at the same position are the same point to every equality test.
    positionOf.resize ((size_t) n);

    for (int i = 0; i < n; ++i)
    {
        positionOf[(size_t) i] = i;

        for (int k = 0; k < i; ++k)
        {
            if (vertices[(size_t) k] == vertices[(size_t) i])
            {
                positionOf[(size_t) i] = positionOf[(size_t) k];
                break;
            }
        }
    }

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
