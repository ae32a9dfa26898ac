#pragma once

#include "tri/core/TriDataReader.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

/** Draws a creation's Tri data as the guess viewer does (on black, each triangle stroked and
    filled in its colour, in stored order) as SVG text or PNG bytes.
    Every call stands alone (its own Cairo surface), so many threads may draw at once.
*/
class TriRenderer
{
public:
    //==============================================================================
    /** The creation's own space: the size of the editor and of the viewer. */
    static constexpr int creationWidth = 640;
    static constexpr int creationHeight = 480;

    /** Largest picture side; a PNG of 4096x4096 already takes 64 MiB while it is drawn. */
    static constexpr int maxSide = 4096;

    /** A picture or the reason there is none. */
    struct Output
    {
        std::string bytes;   // SVG text or PNG file; empty on failure
        std::string error;   // empty on success, else the reader's failure text or a size/drawing failure

        bool isOk() const noexcept   { return error.empty(); }
    };

    /** One triangle in pixels of a picture size, as the viewer holds it. */
    struct PixelTriangle
    {
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        std::uint8_t red = 0, green = 0, blue = 0;
    };

    //==============================================================================
    /** SVG with a viewBox of the 640x480 creation space (one polygon per triangle, in the
        viewer's pixels at that size), stretched to width x height like the viewer.
    */
    static Output svg (std::string_view triData, int width = creationWidth, int height = creationHeight);

    /** An opaque 8-bit RGB PNG of width x height pixels, drawn with Cairo. */
    static Output png (std::string_view triData, int width = creationWidth, int height = creationHeight);

    /** The viewer's scaling: each fraction times the size, truncated to a whole pixel. */
    static std::vector<PixelTriangle> toPixels (const std::vector<TriDataReader::RawTriangle>& triangles,
                                                int width, int height);

    /** "" when both sides are from 1 to maxSide, otherwise the failure text. */
    static std::string checkSize (int width, int height);

private:
    /** The data's triangles if the size and the data are fine; otherwise output.error says why not. */
    static TriDataReader::Result readForDrawing (std::string_view triData, int width, int height, Output& output);
};
