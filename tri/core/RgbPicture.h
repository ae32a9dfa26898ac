/*
 * Keeps a picture in one packed byte buffer with no row padding and maps x, y coordinates to
 * pointers into it.
 */
#pragma once

#include <cstdint>
#include <vector>

/** Opaque pixels, row-major, three bytes each in red, green, blue order. */
struct RgbPicture
{
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;

    RgbPicture() = default;
    RgbPicture (int w, int h) : width (w), height (h), rgb ((std::size_t) (w * h * 3), 0) {}

    /* Does no bounds check; with width 10, pixel (2, 1) starts at byte 36. */
    const std::uint8_t* pixel (int x, int y) const noexcept   { return rgb.data() + ((std::size_t) y * (std::size_t) width + (std::size_t) x) * 3; }
    std::uint8_t* pixel (int x, int y) noexcept               { return rgb.data() + ((std::size_t) y * (std::size_t) width + (std::size_t) x) * 3; }

    bool contains (int x, int y) const noexcept              { return x >= 0 && y >= 0 && x < width && y < height; }
};
