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
    struct Line
    {
        int x0, y0, x1, y1;
    };


    bool isInExactRange (const Vertices& vertices) const noexcept;
    void clearKeptBoxes (const Vertices& vertices);
    void addKeptBox (const Line& line);
    int findBlocker (const Line& line) const noexcept;
    unsigned crossingLanes (const Line& line, std::size_t offset) const noexcept;
    void addAround (int vertex, int neighbour, const Vertices& vertices);
    void markIfEmpty (int a, int b, int c, const Vertices& vertices);
    void markClosed (int vertex, const Vertices& vertices);
    void findPositions (const Vertices& vertices);
    int findBlockerInSector (const Line& line, int vertex, int other, const Vertices& vertices) const noexcept;
    void findEdges (const Vertices& vertices);
    void findTriangles (const Vertices& vertices);
    void findTrianglesOfDistinctVertices (const Vertices& vertices);
    void findTrianglesByPosition (const Vertices& vertices);
    void markFound (int a, int b, int c, int n);
    bool holdsAnyVertex (const Triangle& candidate, const Vertices& vertices) const noexcept;

    /** Whether the test holds for a vertex (by index) within the box, ends included. */
    template <typename Test>
    bool anyVertexInBox (int minX, int minY, int maxX, int maxY, Test&& test) const noexcept;

    std::vector<int> candidateLength, candidateStart, candidateEnd, order, lengthCounts;
    std::vector<Edge> edges;
    std::vector<int> keptStart, keptEnd;
    std::vector<Line> keptLines;

    // Kept edges' boxes, one array per side, in groups of boxLanes.
    static constexpr int boxLanes = 8;
    std::vector<std::int16_t> boxMinX, boxMinY, boxMaxX, boxMaxY, vertexX, vertexY;
    std::vector<float> lineX0, lineY0, lineX1, lineY1;    // the kept edges themselves, grouped alike
    int numKeptBoxes = 0, numVertices = 0, originX = 0, originY = 0;
    std::vector<int> blockerAt;
    // Joined vertices by bit masks, and the kept edge joining each pair.
    std::vector<std::uint64_t> neighbours;
    std::vector<std::int16_t> edgeBetween;
    // Each vertex's joined neighbours in counter-clockwise order (maxFanVertices slots each).
    static constexpr int maxFanVertices = 64;
    std::vector<std::int8_t> around;
    std::vector<int> aroundX, aroundY;    // their directions from the vertex
    // For each pair of vertices, the thirds that make an empty triangle with them; vertices
    // surrounded by empty triangles.
    std::vector<std::uint64_t> emptyThirds;
    std::uint64_t closedVertices = 0;
    bool allDistinct = true;
    std::vector<int> aroundCount;

    // Working list of the triangle search: each kept edge twice, by vertex position ids.
    std::vector<TriLine<int>> work;
    std::vector<std::uint8_t> alive;
    std::vector<int> startId, endId;
    std::vector<int> positionOf;
    std::vector<std::vector<int>> incident;
    std::vector<int> merged;
    std::vector<std::uint64_t> triangleKeys;
    std::vector<Triangle> triangles;

    // The same search by bit masks, for vertices all at different positions: entries touching
    // each vertex, live entries, and for each pair of vertices the thirds of triangles found.
    std::vector<std::uint64_t> incidentBits, aliveBits, foundThirds;
    std::vector<std::size_t> foundMaskEntries;
};
