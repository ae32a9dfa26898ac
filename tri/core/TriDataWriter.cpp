#include "tri/core/TriDataWriter.h"

#include <charconv>
#include <cmath>

//==============================================================================
// The framework's JSON writer gives 17 digits; the format's text has always had 20
// (as printf's "%.20g"), so the numbers are written here, independent of the locale.
std::string TriDataWriter::formatNumber (double value)
{
    if (! std::isfinite (value))
        return "null";

    char buffer[64];
    const auto result = std::to_chars (buffer, buffer + sizeof (buffer), value, std::chars_format::general, 20);
    return std::string (buffer, result.ptr);
}

double TriDataWriter::toFraction (int coordinate, int size) noexcept
{
    // An editor without size has no fractions; null keeps the text readable.
    if (size == 0)
        return std::nan ("");

    const float quotient = static_cast<float> (coordinate) / static_cast<float> (size);
    return static_cast<double> (quotient);
}

std::string TriDataWriter::write (const std::vector<Triangle>& triangles,
                                  const std::vector<Rgb>& colours,
                                  int width, int height)
{
    std::string text = "[1";
    text.reserve (16 + triangles.size() * 200);

    for (std::size_t i = 0; i < triangles.size(); ++i)
    {
        const auto& t = triangles[i];
        const auto colour = i < colours.size() ? colours[i] : Rgb {};

        text += ", [";
        text += formatNumber (toFraction (t.x0, width));  text += ", ";
        text += formatNumber (toFraction (t.y0, height)); text += ", ";
        text += formatNumber (toFraction (t.x1, width));  text += ", ";
        text += formatNumber (toFraction (t.y1, height)); text += ", ";
        text += formatNumber (toFraction (t.x2, width));  text += ", ";
        text += formatNumber (toFraction (t.y2, height)); text += ", ";
        text += std::to_string (colour.red);   text += ", ";
        text += std::to_string (colour.green); text += ", ";
        text += std::to_string (colour.blue);
        text += "]";
    }

    text += "]";
    return text;
}
