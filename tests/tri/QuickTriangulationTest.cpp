/*
 * Holds QuickTriangulation to the results of the reference, Triangulation, on thousands of random
 * vertex sets and a few fixed ones. Each set goes through findEdges and findTriangles and then
 * through quick.run, and edges, lengths and triangles must agree in content and order. One
 * QuickTriangulation object serves a whole test, so state left over from an earlier set can show
 * up as a difference in a later one.
 */
#include "tri/core/QuickTriangulation.h"

#include "VertexSets.h"

#include <gtest/gtest.h>

namespace
{
    // A failed ASSERT leaves only this function, so the calling loop goes on with the next set.
    // That is why every message carries kind and run.
    void expectSameAsReference (QuickTriangulation& quick, const Triangulation::Vertices& vertices, const char* kind, int run)
    {
        const auto edges = Triangulation::findEdges (vertices);
        const auto triangles = Triangulation::findTriangles (edges, vertices);
        quick.run (vertices);

        // The sizes have to agree first, because the loop indexes both lists with the same i.
        ASSERT_EQ (quick.getEdges().size(), edges.size()) << kind << " " << run;

        for (size_t i = 0; i < edges.size(); ++i)
        {
            ASSERT_EQ (quick.getEdges()[i], edges[i]) << kind << " " << run << " edge " << i;
            ASSERT_EQ (quick.getEdges()[i].length, edges[i].length);
        }

        ASSERT_EQ (quick.getTriangles(), triangles) << kind << " " << run;
    }
}

//==============================================================================
TEST (QuickTriangulation, SameResultsAsTheReference)
{
    // All the loops draw from this one generator, so changing the count of one changes the sets of
    // those after it.
    std::mt19937 rng (2024);
    QuickTriangulation quick;

    for (int run = 0; run < 1500; ++run)
        expectSameAsReference (quick, VertexSets::editorLike (rng), "editor", run);

    for (int run = 0; run < 1500; ++run)
        expectSameAsReference (quick, VertexSets::awkward (rng), "awkward", run);

    // Borders and shared lines without repeated positions take the bit-mask triangle search.
    for (int run = 0; run < 1500; ++run)
        expectSameAsReference (quick, VertexSets::awkward (rng, false), "awkward distinct", run);

    for (int run = 0; run < 200; ++run)
        expectSameAsReference (quick, VertexSets::generalPosition (rng), "general", run);

    // Distinct positions take the shortcut of vertices surrounded by empty triangles; on a
    // lattice, sides run through and along other vertices.
    for (int run = 0; run < 500; ++run)
        expectSameAsReference (quick, VertexSets::lattice (rng), "lattice", run);
}

TEST (QuickTriangulation, SmallAndDegenerateSets)
{
    QuickTriangulation quick;
    // In the last set x spans 4000000000, more than a 32-bit int can hold, so plain int
    // differences would overflow.
    const Triangulation::Vertices sets[] = {
        {},
        { { 5, 5 } },
        { { 5, 5 }, { 5, 5 } },
        { { 0, 0 }, { 10, 0 }, { 20, 0 } },
        { { 0, 0 }, { 10, 0 }, { 20, 0 }, { 35, 0 } },
        { { 0, 0 }, { 10, 0 }, { 0, 10 }, { 10, 10 } },
        { { 8, 8 }, { 8, 472 }, { 632, 8 }, { 632, 472 }, { 8, 8 }, { 632, 472 }, { 320, 240 }, { 320, 240 } },
        // Beyond the exact span the reference itself runs.
        { { 0, 0 }, { 100000, 0 }, { 0, 70000 }, { 99999, 69999 }, { 50000, 1 } },
        { { -2000000000, 0 }, { 2000000000, 1 }, { 0, 2000000000 }, { 7, -2000000000 } },
    };

    int run = 0;
    // run is the position in sets, counted from 0: a failure at 5 means the square with side 10.
    for (const auto& vertices : sets)
        expectSameAsReference (quick, vertices, "fixed", run++);
}
