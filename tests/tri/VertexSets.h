#pragma once

#include "tri/core/TriPoint.h"

#include <algorithm>
#include <random>
#include <vector>

/** Vertex sets for the triangulation tests: the editor's four corners plus free vertices. */
class VertexSets
{
public:
    using Vertices = std::vector<TriPoint<int>>;

    /** Corners (8, 8), (8, 472), (632, 8), (632, 472) in the editor's node order. */
    static Vertices corners()
    {
        return { { 8, 8 }, { 8, 472 }, { 632, 8 }, { 632, 472 } };
    }

    /** 45 free vertices anywhere a node can be, as the editor places them. */
    static Vertices editorLike (std::mt19937& rng)
    {
        auto v = corners();
        std::uniform_int_distribution<int> x (8, 631), y (8, 471);

        while (v.size() < 49)
            v.push_back ({ x (rng), y (rng) });

        return v;
    }

    /** No two vertices equal and no three on a line. */
    static Vertices generalPosition (std::mt19937& rng)
    {
        auto v = corners();
        std::uniform_int_distribution<int> x (9, 631), y (9, 471);

        while (v.size() < 49)
        {
            const TriPoint<int> p { x (rng), y (rng) };
            bool fine = true;

            for (std::size_t i = 0; i < v.size() && fine; ++i)
            {
                if (v[i] == p)
                    fine = false;

                for (std::size_t k = i + 1; k < v.size() && fine; ++k)
                {
                    const long long cross = (long long) (v[k].x - v[i].x) * (p.y - v[i].y)
                                          - (long long) (v[k].y - v[i].y) * (p.x - v[i].x);
                    fine = cross != 0;
                }
            }

            if (fine)
                v.push_back (p);
        }

        return v;
    }

    /** Many vertices on the border lines, on shared rows and columns, on diagonals and doubled:
        the cases where ties, parallel edges and zero-area triangles show up.
    */
    static Vertices awkward (std::mt19937& rng, bool allowRepeats = true)
    {
        auto v = corners();
        std::uniform_int_distribution<int> x (8, 632), y (8, 472), kind (0, 6), small (0, 12);
        const int row = y (rng), column = x (rng);

        while (v.size() < 49)
        {
            switch (kind (rng))
            {
                case 0:  v.push_back ({ x (rng), (rng() & 1) ? 8 : 472 }); break;
                case 1:  v.push_back ({ (rng() & 1) ? 8 : 632, y (rng) }); break;
                case 2:  v.push_back ({ x (rng), row }); break;
                case 3:  v.push_back ({ column, y (rng) }); break;
                case 4:  { const int d = small (rng) * 36; v.push_back ({ 8 + d, 8 + d }); break; }
                case 5:  if (allowRepeats) v.push_back (v[std::uniform_int_distribution<std::size_t> (0, v.size() - 1) (rng)]); break;
                default: v.push_back ({ 8 + small (rng) * 52, 8 + small (rng) * 38 }); break;
            }

            if (! allowRepeats && std::find (v.begin(), v.end() - 1, v.back()) != v.end() - 1)
                v.pop_back();
        }

        return v;
    }

    /** Distinct points of a coarse lattice: rows, columns and diagonals full of vertices, and
        many equal lengths, so most triangles have sides through or along other vertices.
    */
    static Vertices lattice (std::mt19937& rng)
    {
        auto v = corners();
        std::uniform_int_distribution<int> column (0, 12), row (0, 9);

        while (v.size() < 49)
        {
            const TriPoint<int> p { 8 + column (rng) * 52, 8 + row (rng) * 51 };

            if (std::find (v.begin(), v.end(), p) == v.end())
                v.push_back (p);
        }

        return v;
    }
};
