#pragma once

#include "tri/ShapeShifter.h"
#include "tri/core/NodePlacement.h"

#include <JuceHeader.h>

/** Automatic node placement in the editor: the editor's own fitted picture and colour source
    handed to NodePlacement, its free nodes moved there, and the result measured on the editor's
    own preview drawing.
*/
class AutoPlacement
{
public:
    /** The image's pixels as the editor reads them (getPixelAt), alpha dropped. */
    static RgbPicture toRgb (const juce::Image& image);

    /** The free vertices NodePlacement chooses for the editor's current picture. */
    static Triangulation::Vertices computeFreeVertices (const ShapeShifter& editor);

    /** Moves nodes 4 to 48 so that their centres are the given vertices, kept in the editor's range. */
    static void moveFreeNodes (ShapeShifter& editor, const Triangulation::Vertices& freeVertices);

    /** computeFreeVertices, then moveFreeNodes; returns the vertices. */
    static Triangulation::Vertices placeNodes (ShapeShifter& editor);

    /** The Tri as the editor's preview draws it, 640 by 480 on black. */
    static juce::Image drawPreview (ShapeShifter& editor);

    /** Mean absolute difference per pixel and channel (0 to 255) between the preview drawing
        and the editor's fitted picture.
    */
    static double meanDifference (ShapeShifter& editor);
};
