#pragma once

#include "tri/core/Triangulation.h"

#include <cstdint>
#include <vector>

/** The triangulation of Triangulation, computed fast enough for every drag frame.
    Gives exactly the same edges (same order) and triangles (same order, same vertex order);
    vertex sets whose coordinates span more than exactSpan fall back to the reference.
*/
class QuickTriangulation
{
public:
    using Vertices = Triangulation::Vertices;

    /** Runs both steps; the results stay valid until the next run. Buffers are reused. */
    void run (const Vertices& vertices);

    const std::vector<Edge>& getEdges() const noexcept           { return edges; }
    const std::vector<Triangle>& getTriangles() const noexcept   { return triangles; }

    /** Within this span of coordinates every float product of the crossing and inside tests is
        exact, so bounding boxes can rule tests out without changing any outcome.
    */
    static constexpr int exactSpan = 2047;

private:
    //==============================================================================
    struct Box
    {
        float minX, minY, maxX, maxY;
    };

    bool isInExactRange (const Vertices& vertices) const noexcept;
    void findEdges (const Vertices& vertices);
    void findTriangles (const Vertices& vertices);
    bool holdsAnyVertex (const Triangle& candidate, const Vertices& vertices) const noexcept;

    std::vector<Edge> candidates, edges;
    std::vector<int> candidateStart, candidateEnd, keptStart, keptEnd, order;
    std::vector<int> lengthCounts;
    std::vector<Box> keptBoxes;

    // Working list of the triangle search: each kept edge twice, by vertex position ids.
    std::vector<TriLine<int>> work;
    std::vector<std::uint8_t> alive;
    std::vector<int> startId, endId;
    std::vector<int> positionOf;
    std::vector<std::vector<int>> incident;
    std::vector<int> merged;
    std::vector<std::uint64_t> triangleKeys;
    std::vector<Triangle> triangles;
};
