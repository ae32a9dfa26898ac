#pragma once

#include <JuceHeader.h>

#include "net/picture/PictureDecoder.h"

#include <cstdint>
#include <vector>

//==============================================================================
/** A JUCE image's pixels kept in the decoder's own buffer, converted there in place, so that a
    large picture is never held twice: RGB for an opaque picture, premultiplied ARGB otherwise,
    laid out as JUCE's software images are.
*/
class PictureImageData : public juce::ImagePixelData
{
public:
    /** Takes the picture's pixels; the picture must hold width * height RGBA pixels. */
    explicit PictureImageData (PictureDecoder::Picture&& picture);

    std::unique_ptr<juce::LowLevelGraphicsContext> createLowLevelContext() override;
    juce::ImagePixelData::Ptr clone() override;
    std::unique_ptr<juce::ImageType> createType() const override;
    void initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode) override;

private:
    std::vector<std::uint8_t> pixels;
    const int pixelStride, lineStride;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureImageData)
};
