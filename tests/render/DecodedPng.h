#pragma once

#include <cstdint>
#include <string>
#include <vector>

/** A PNG decoded with Cairo for checking pixels; width 0 when the bytes are not a PNG. */
class DecodedPng
{
public:
    struct Rgb
    {
        int red = 0, green = 0, blue = 0;
        bool operator== (const Rgb& other) const noexcept
        {
            return red == other.red && green == other.green && blue == other.blue;
        }
    };

    explicit DecodedPng (const std::string& bytes);

    int width = 0, height = 0;
    Rgb at (int x, int y) const;

private:
    std::vector<std::uint32_t> pixels;
};

std::ostream& operator<< (std::ostream& out, const DecodedPng::Rgb& c);
