#pragma once

#include <juce_graphics/juce_graphics.h>

/** One triangle of the viewer: three vertices in viewer pixels, in the stored order, and its opaque colour. */
struct ColouredTriangle
{
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    juce::Colour colour;
};
