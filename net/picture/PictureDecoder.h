#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

//==============================================================================
/** Decodes untrusted PNG, JPEG and GIF bytes into straight RGBA pixels, refusing anything malformed or too large. */
class PictureDecoder
{
public:
    //==============================================================================
    enum class Format { unknown, png, jpeg, gif };

    enum class Status
    {
        decoded,     // picture holds the pixels
        notAPicture, // no PNG, JPEG or GIF signature
        corrupt,     // recognised, but the library refused the data
        badSize      // declared size is zero or above the limits; nothing was allocated for it
    };

    /** Size limits, checked against the declared header size before any pixel memory is allocated. */
    struct Limits
    {
        int maxSide = 8192;
        std::int64_t maxPixels = 8192LL * 4096LL; // 128 MiB of RGBA
    };

    /** Row-major pixels, 4 bytes each in R, G, B, A order, alpha not premultiplied. */
    struct Picture
    {
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;

        /** Whether the file can hold transparency, as the JUCE loaders decide it: never for a
            JPEG; for a PNG with an alpha channel or a transparency chunk; for a GIF that names
            a transparent colour or whose frame leaves part of the canvas empty. Without it
            every alpha byte is 255. */
        bool hasAlpha = false;
    };

    struct Result
    {
        Status status = Status::notAPicture;
        Format format = Format::unknown;
        Picture picture;

        bool ok() const noexcept { return status == Status::decoded; }
    };

    //==============================================================================
    PictureDecoder() = default;
    explicit PictureDecoder (Limits limitsToUse) noexcept : limits (limitsToUse) {}

    /** Never throws and never reads outside [data, data + size). */
    Result decode (const std::uint8_t* data, std::size_t size) const noexcept;

    /** Which decoder the signature selects; PNG, then JPEG, then GIF. */
    static Format detectFormat (const std::uint8_t* data, std::size_t size) noexcept;

    const Limits& getLimits() const noexcept { return limits; }

private:
    //==============================================================================
    struct GifInput;
    struct PngReading;

    bool acceptsSize (std::int64_t width, std::int64_t height) const noexcept;

    Result decodePng  (const std::uint8_t* data, std::size_t size) const;
    Result decodeJpeg (const std::uint8_t* data, std::size_t size) const;
    Result decodeGif  (const std::uint8_t* data, std::size_t size) const;

    Limits limits;
};
