/*
 * Draws the triangles of a saved Tri on black, as SVG text or as a PNG made by cairo. Both svg()
 * and png() start with readForDrawing(), which checks the size and parses the data, then convert
 * the triangles with toPixels() and paint them in stored order, so later ones cover earlier ones.
 * Errors travel as text in Output rather than as exceptions. The SVG keeps coordinates of the
 * creation size and lets the viewer scale them, while the PNG converts straight to the requested
 * size.
 */
#include "render/TriRenderer.h"

#include <cairo.h>

#include <cstdio>
#include <memory>

namespace
{
    //==============================================================================
    struct SurfaceDeleter { void operator() (cairo_surface_t* s) const noexcept { cairo_surface_destroy (s); } };
    struct ContextDeleter { void operator() (cairo_t* c) const noexcept         { cairo_destroy (c); } };

    struct Point { double x, y; };

    // Cairo keeps coordinates in 24.8 fixed point, which wraps around beyond about 8 million
    // pixels; stored data may put a vertex at any int. Clipping each triangle to the picture
    // plus a margin wider than the stroke changes nothing visible and keeps Cairo in range.
    constexpr double clipMargin = 16.0;

    // Sutherland-Hodgman against one side: keeps the points where inside() holds.
    template <typename Inside, typename Cross>
    std::vector<Point> clipSide (const std::vector<Point>& polygon, Inside inside, Cross cross)
    {
        std::vector<Point> result;
        // Cutting a convex polygon with one line adds at most one corner, so a triangle has at
        // most seven after all four sides.
        result.reserve (polygon.size() + 1);

        for (std::size_t i = 0; i < polygon.size(); ++i)
        {
            // The edge runs from the previous corner to this one; for i = 0 the previous corner is
            // the last, which closes the polygon.
            const auto& from = polygon[(i + polygon.size() - 1) % polygon.size()];
            const auto& to = polygon[i];

            // A corner that is inside is kept, preceded by the crossing point if the edge has just
            // come in. An edge going out leaves only its crossing point, and one wholly outside
            // leaves nothing.
            if (inside (to))
            {
                if (! inside (from))
                    result.push_back (cross (from, to));

                result.push_back (to);
            }
            else if (inside (from))
            {
                result.push_back (cross (from, to));
            }
        }

        return result;
    }

    std::vector<Point> clipToRectangle (std::vector<Point> polygon, double left, double top, double right, double bottom)
    {
        // Called only for edges with one end on each side of the line, so b.x - a.x is never zero.
        // With x = -16, the edge from (-116, 0) to (84, 100) crosses at y = 100 * 100 / 200 = 50.
        auto atX = [] (double x)
        {
            return [x] (Point a, Point b) { return Point { x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x) }; };
        };

        auto atY = [] (double y)
        {
            return [y] (Point a, Point b) { return Point { a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y }; };
        };

        // Each pass works on the result of the one before. A triangle wholly beyond one side
        // becomes empty there and stays empty.
        polygon = clipSide (polygon, [left]   (Point p) { return p.x >= left; },   atX (left));
        polygon = clipSide (polygon, [right]  (Point p) { return p.x <= right; },  atX (right));
        polygon = clipSide (polygon, [top]    (Point p) { return p.y >= top; },    atY (top));
        polygon = clipSide (polygon, [bottom] (Point p) { return p.y <= bottom; }, atY (bottom));
        return polygon;
    }

    // cairo hands over the PNG in pieces, so each one is appended to the string behind closure.
    cairo_status_t appendToString (void* closure, const unsigned char* data, unsigned int length)
    {
        static_cast<std::string*> (closure)->append (reinterpret_cast<const char*> (data), length);
        return CAIRO_STATUS_SUCCESS;
    }

    std::string cairoFailure (cairo_status_t status)
    {
        return std::string ("Cannot draw the picture: ") + cairo_status_to_string (status);
    }
}

//==============================================================================
std::vector<TriRenderer::PixelTriangle> TriRenderer::toPixels (const std::vector<TriDataReader::RawTriangle>& triangles,
                                                               int width, int height)
{
    std::vector<PixelTriangle> result;
    result.reserve (triangles.size());

    for (const auto& t : triangles)
        result.push_back ({ TriDataReader::toPixel (t.x0, width), TriDataReader::toPixel (t.y0, height),
                            TriDataReader::toPixel (t.x1, width), TriDataReader::toPixel (t.y1, height),
                            TriDataReader::toPixel (t.x2, width), TriDataReader::toPixel (t.y2, height),
                            t.red, t.green, t.blue });

    return result;
}

// Callers have to test output, not the returned result: a bad size gives an empty result without
// the data being read.
TriDataReader::Result TriRenderer::readForDrawing (std::string_view triData, int width, int height, Output& output)
{
    if (output.error = checkSize (width, height); ! output.isOk())
        return {};

    auto read = TriDataReader::read (triData);

    if (! read.isOk())
        output.error = read.getErrorText();

    return read;
}

std::string TriRenderer::checkSize (int width, int height)
{
    if (width < 1 || height < 1 || width > maxSide || height > maxSide)
        return "The picture size must be from 1x1 to " + std::to_string (maxSide) + "x" + std::to_string (maxSide);

    return {};
}

//==============================================================================
TriRenderer::Output TriRenderer::svg (std::string_view triData, int width, int height)
{
    Output output;
    const auto read = readForDrawing (triData, width, height, output);

    if (! output.isOk())
        return output;

    auto& text = output.bytes;
    // Only an estimate that saves reallocations; the text may grow past it.
    text.reserve (200 + read.triangles.size() * 140);
    // Without preserveAspectRatio="none" a viewer would keep 4:3 and leave bars. With it, 1280x480
    // doubles every x and leaves every y as it is.
    text += "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 " + std::to_string (creationWidth) + " "
            + std::to_string (creationHeight) + "\" width=\"" + std::to_string (width) + "\" height=\""
            + std::to_string (height) + "\" preserveAspectRatio=\"none\">\n";
    text += "<rect width=\"" + std::to_string (creationWidth) + "\" height=\"" + std::to_string (creationHeight)
            + "\" fill=\"#000000\"/>\n";

    // The viewer's own pixels at its own size, so the picture matches it exactly at 640x480.
    for (const auto& t : toPixels (read.triangles, creationWidth, creationHeight))
    {
        // Room for the hash, six hex digits and the terminating zero: 255, 128, 0 gives #ff8000.
        char colour[8];
        std::snprintf (colour, sizeof (colour), "#%02x%02x%02x", t.red, t.green, t.blue);

        // The stroke width is in viewBox units, so it scales with the picture, whereas the stroke
        // in png() stays one pixel wide at every size.
        text += "<polygon points=\"" + std::to_string (t.x0) + "," + std::to_string (t.y0) + " "
                + std::to_string (t.x1) + "," + std::to_string (t.y1) + " "
                + std::to_string (t.x2) + "," + std::to_string (t.y2) + "\" fill=\"" + colour
                + "\" stroke=\"" + colour + "\" stroke-width=\"1\" stroke-linejoin=\"bevel\"/>\n";
    }

    text += "</svg>\n";
    return output;
}

TriRenderer::Output TriRenderer::png (std::string_view triData, int width, int height)
{
    Output output;
    const auto read = readForDrawing (triData, width, height, output);

    if (! output.isOk())
        return output;

    // RGB24 has no alpha, so the PNG is opaque. On failure cairo returns a surface in an error
    // state rather than null, which is why its status is checked.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface (cairo_image_surface_create (CAIRO_FORMAT_RGB24, width, height));

    if (const auto status = cairo_surface_status (surface.get()); status != CAIRO_STATUS_SUCCESS)
    {
        output.error = cairoFailure (status);
        return output;
    }

    std::unique_ptr<cairo_t, ContextDeleter> cr (cairo_create (surface.get()));
    cairo_set_source_rgb (cr.get(), 0.0, 0.0, 0.0);
    cairo_paint (cr.get());

    // The viewer's stroke: one pixel wide, bevelled joins, butt ends; then the fill over it.
    cairo_set_line_width (cr.get(), 1.0);
    cairo_set_line_join (cr.get(), CAIRO_LINE_JOIN_BEVEL);
    cairo_set_line_cap (cr.get(), CAIRO_LINE_CAP_BUTT);
    cairo_set_fill_rule (cr.get(), CAIRO_FILL_RULE_WINDING);

    for (const auto& t : toPixels (read.triangles, width, height))
    {
        // At 640x480 the triangle is cut to -16..656 by -16..496. Edges made by the cut lie 16
        // pixels outside, so their half-pixel of stroke never shows.
        const auto polygon = clipToRectangle ({ { (double) t.x0, (double) t.y0 },
                                                { (double) t.x1, (double) t.y1 },
                                                { (double) t.x2, (double) t.y2 } },
                                              -clipMargin, -clipMargin, width + clipMargin, height + clipMargin);

        // Nothing of this triangle is near the picture, and polygon[0] below needs at least one
        // point.
        if (polygon.empty())
            continue;

        cairo_new_path (cr.get());
        cairo_move_to (cr.get(), polygon[0].x, polygon[0].y);

        for (std::size_t i = 1; i < polygon.size(); ++i)
            cairo_line_to (cr.get(), polygon[i].x, polygon[i].y);

        cairo_close_path (cr.get());
        cairo_set_source_rgb (cr.get(), t.red / 255.0, t.green / 255.0, t.blue / 255.0);
        // Keeps the path, which cairo_fill() then uses and clears.
        cairo_stroke_preserve (cr.get());
        cairo_fill (cr.get());
    }

    // A cairo context keeps its first error and ignores later drawing, so one check after the loop
    // covers all the calls above.
    if (const auto status = cairo_status (cr.get()); status != CAIRO_STATUS_SUCCESS)
    {
        output.error = cairoFailure (status);
        return output;
    }

    cairo_surface_flush (surface.get());

    if (const auto status = cairo_surface_write_to_png_stream (surface.get(), appendToString, &output.bytes);
        status != CAIRO_STATUS_SUCCESS)
    {
        // A failed write may already have appended part of the PNG, which must not be returned
        // beside an error.
        output.bytes.clear();
        output.error = cairoFailure (status);
    }

    return output;
}
