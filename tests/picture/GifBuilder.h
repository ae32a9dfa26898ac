#pragma once

#include <cstdint>
#include <vector>

//==============================================================================
/** Writes single-frame GIFs with giflib so tests can place frames and colours exactly. */
class GifBuilder
{
public:
    int screenWidth = 4, screenHeight = 4;
    int frameLeft = 0, frameTop = 0, frameWidth = 4, frameHeight = 4;
    bool interlaced = false;
    int transparentIndex = -1;          // -1: no graphics control block
    std::vector<std::uint8_t> palette = { 255, 0, 0,   0, 255, 0,   0, 0, 255,   255, 255, 255 };
    std::vector<std::uint8_t> indices;  // frameWidth * frameHeight, row-major
    int extraFrames = 0;                // appended frames that fill the screen with index 0

    std::vector<std::uint8_t> build() const;

private:
    struct Output;
};
