#pragma once

#include "tri/core/Triangle.h"

#include <cstdint>
#include <string>
#include <vector>

/** Writes the Tri data text of a creation: one line, ", " between elements, version 1 first. */
class TriDataWriter
{
public:
    struct Rgb
    {
        std::uint8_t red = 0, green = 0, blue = 0;
    };

    /** One element per triangle in colours; the editor's size scales the coordinates. */
    static std::string write (const std::vector<Triangle>& triangles,
                              const std::vector<Rgb>& colours,
                              int width, int height);

    /** The coordinate divided by the size in single precision, widened to double. */
    static double toFraction (int coordinate, int size) noexcept;

    /** Up to 20 significant digits, no trailing zeros, no exponent at editor magnitudes;
        a value that is not finite becomes null, so the text stays JSON.
    */
    static std::string formatNumber (double value);
};
