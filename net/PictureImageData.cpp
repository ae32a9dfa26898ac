/*
 * Lets JUCE draw and edit a decoded picture without a second pixel buffer. The constructor takes
 * over the RGBA bytes and rewrites them in JUCE's layout, fixing the two strides. The other
 * methods address the buffer through those strides, and both ways of writing to it announce a
 * change first or on opening. A clone leaves this scheme and becomes an ordinary software image.
 */
#include "net/PictureImageData.h"

#include <cstring>

//==============================================================================
PictureImageData::PictureImageData (PictureDecoder::Picture&& picture)
    : juce::ImagePixelData (picture.hasAlpha ? juce::Image::ARGB : juce::Image::RGB, picture.width, picture.height),
      pixels (std::move (picture.rgba)),
      pixelStride (picture.hasAlpha ? 4 : 3),
      // JUCE's software images start each line on four bytes.
      lineStride ((pixelStride * picture.width + 3) & ~3)
{
    jassert (pixels.size() == (size_t) width * (size_t) height * 4);

    // Each pixel is read before it is written, and never written past where it was read
    // (a line of RGB is at most as long as a line of RGBA), so the conversion can run in place.
    for (int y = 0; y < height; ++y)
    {
        const auto* source = pixels.data() + (size_t) y * (size_t) width * 4;
        auto* line = pixels.data() + (size_t) y * (size_t) lineStride;

        for (int x = 0; x < width; ++x, source += 4)
        {
            // Copied out by value first, since target may overlap these same four bytes.
            const auto r = source[0], g = source[1], b = source[2], a = source[3];
            auto* target = line + (size_t) x * (size_t) pixelStride;

            if (pixelStride == 4)
            {
                juce::PixelARGB pixel (a, r, g, b);
                // JUCE's ARGB pixels hold colours already scaled by alpha: at alpha 128 a red of
                // 255 drops to about half.
                pixel.premultiply();
                std::memcpy (target, &pixel, 4);
            }
            else
            {
                juce::PixelRGB pixel;
                pixel.setARGB (255, r, g, b);
                std::memcpy (target, &pixel, 3);
            }
        }
    }
}

std::unique_ptr<juce::LowLevelGraphicsContext> PictureImageData::createLowLevelContext()
{
    sendDataChangeMessage();
    // The new Image shares ownership of this object, so it must live on the heap under JUCE's
    // reference counting.
    return std::make_unique<juce::LowLevelGraphicsSoftwareRenderer> (juce::Image (*this));
}

juce::ImagePixelData::Ptr PictureImageData::clone()
{
    // Left uncleared, as the loop overwrites every pixel.
    juce::Image copy (pixelFormat, width, height, false, juce::SoftwareImageType());
    juce::Image::BitmapData target (copy, juce::Image::BitmapData::writeOnly);

    // Copies line by line without the padding, because the target has a line stride of its own.
    for (int y = 0; y < height; ++y)
        std::memcpy (target.getLinePointer (y), pixels.data() + (size_t) y * (size_t) lineStride, (size_t) (width * pixelStride));

    return copy.getPixelData();
}

std::unique_ptr<juce::ImageType> PictureImageData::createType() const
{
    return std::make_unique<juce::SoftwareImageType>();
}

void PictureImageData::initialiseBitmapData (juce::Image::BitmapData& bitmap, int x, int y, juce::Image::BitmapData::ReadWriteMode mode)
{
    // For RGB five pixels wide, x 2 and y 1 give 2 * 3 + 1 * 16 = 22. The position is not checked
    // here, so callers must pass one inside the image.
    const auto offset = (size_t) x * (size_t) pixelStride + (size_t) y * (size_t) lineStride;
    bitmap.data = pixels.data() + offset;
    bitmap.size = (size_t) height * (size_t) lineStride - offset;
    bitmap.pixelFormat = pixelFormat;
    bitmap.lineStride = lineStride;
    bitmap.pixelStride = pixelStride;

    if (mode != juce::Image::BitmapData::readOnly)
        sendDataChangeMessage();
}
