#pragma once

#include "tri/core/RgbPicture.h"
#include "tri/core/TriResemblance.h"

#include <vector>

/** Chooses where the editor's free nodes go so that the Tri they make looks as much like the
    picture as it can: nodes are added one at a time where they lower the error most (proposed
    along strong edges and far from other nodes), then moved one at a time while that lowers it.
    The same pictures always give the same vertices.
*/
class NodePlacement
{
public:
    //==============================================================================
    /** The editor's size and its vertices' range: a node's centre stays 8 pixels inside. */
    static constexpr int width = 640, height = 480;
    static constexpr int minVertex = 8, maxVertexX = width - 8, maxVertexY = height - 8;
    static constexpr int numFixed = 4, numFree = 45;

    /** The four corner vertices, in the editor's node order. */
    static Triangulation::Vertices cornerVertices();

    /** The vertices of an evenly spaced perSide x perSide grid over the editor's area, corners
        excluded, row by row.
    */
    static Triangulation::Vertices gridVertices (int perSide);

    /** The 45 free vertices (node centres, in node order 4 to 48) for the fitted picture and the
        editor's colour source, both of the editor's size.
    */
    static Triangulation::Vertices place (const RgbPicture& picture, const RgbPicture& colourSource);

private:
    //==============================================================================
    struct Candidate
    {
        int x = 0, y = 0;
        double score = 0;
    };

    static std::vector<float> edgeStrength (const RgbPicture& picture);
    static std::vector<Candidate> proposals (const std::vector<float>& strength, const Triangulation::Vertices& vertices);
    static void insertNodes (TriResemblance& resemblance, const std::vector<float>& strength, Triangulation::Vertices& vertices);
    static void improveNodes (TriResemblance& resemblance, Triangulation::Vertices& vertices);
};
