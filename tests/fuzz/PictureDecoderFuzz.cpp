#include "net/picture/PictureDecoder.h"

#include <cstdlib>

// Besides surviving, every result must be self-consistent; a lie here would let a
// caller read past the pixel buffer.
extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    static const PictureDecoder decoder;
    const auto& limits = decoder.getLimits();
    auto result = decoder.decode (data, size);

    if (result.ok())
    {
        const auto& picture = result.picture;

        if (picture.width <= 0 || picture.height <= 0
            || picture.width > limits.maxSide || picture.height > limits.maxSide
            || (std::int64_t) picture.width * picture.height > limits.maxPixels
            || picture.rgba.size() != (std::size_t) picture.width * (std::size_t) picture.height * 4)
            std::abort();

        // touch the first and last pixel so a short buffer shows up under the sanitizer
        volatile std::uint8_t sink = picture.rgba.front();
        sink = picture.rgba.back();
        (void) sink;
    }
    else if (! result.picture.rgba.empty())
    {
        std::abort();
    }

    return 0;
}
