/*
 * Decodes PNG bytes held in memory and hands out single pixels for tests to compare. The
 * constructor lets Cairo pull the bytes through a read callback, then copies the picture into its
 * own array, so the Cairo surface is gone before the first lookup. If decoding fails, the size
 * stays 0 and the array empty, and a lookup then throws std::out_of_range.
 */
#include "tests/render/DecodedPng.h"

#include <cairo.h>

#include <cstring>
#include <ostream>

namespace
{
    struct Reader
    {
        const std::string& bytes;
        std::size_t position = 0;
    };

    cairo_status_t readFrom (void* closure, unsigned char* data, unsigned int length)
    {
        auto& reader = *static_cast<Reader*> (closure);

        // The position never passes the size, so this subtraction cannot wrap. Cairo needs the
        // full length, so a shorter rest is an error.
        if (reader.bytes.size() - reader.position < length)
            return CAIRO_STATUS_READ_ERROR;

        std::memcpy (data, reader.bytes.data() + reader.position, length);
        reader.position += length;
        return CAIRO_STATUS_SUCCESS;
    }
}

DecodedPng::DecodedPng (const std::string& bytes)
{
    Reader reader { bytes };
    auto* surface = cairo_image_surface_create_from_png_stream (readFrom, &reader);

    if (cairo_surface_status (surface) == CAIRO_STATUS_SUCCESS)
    {
        cairo_surface_flush (surface);
        width = cairo_image_surface_get_width (surface);
        height = cairo_image_surface_get_height (surface);
        const auto stride = cairo_image_surface_get_stride (surface);
        const auto* data = cairo_image_surface_get_data (surface);
        pixels.resize ((std::size_t) width * (std::size_t) height);

        // Cairo may pad its rows, so each one is copied from its stride offset into the packed
        // array.
        for (int y = 0; y < height; ++y)
            std::memcpy (pixels.data() + (std::size_t) y * (std::size_t) width, data + (std::size_t) y * (std::size_t) stride,
                         (std::size_t) width * 4);
    }

    cairo_surface_destroy (surface);
}

DecodedPng::Rgb DecodedPng::at (int x, int y) const
{
    const auto p = pixels.at ((std::size_t) y * (std::size_t) width + (std::size_t) x);
    return { (int) ((p >> 16) & 0xff), (int) ((p >> 8) & 0xff), (int) (p & 0xff) };
}

std::ostream& operator<< (std::ostream& out, const DecodedPng::Rgb& c)
{
    return out << "rgb(" << c.red << ", " << c.green << ", " << c.blue << ")";
}
