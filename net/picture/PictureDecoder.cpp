/*
 * Turns PNG, JPEG or GIF bytes held in memory into one RGBA picture through libpng, TurboJPEG or
 * giflib. decode() picks the library by signature, and each path then keeps the same order: read
 * the header, pass the declared size through acceptsSize(), allocate the pixels, decompress. A GIF
 * gives its first frame only. Errors are returned through failure(), which builds a fresh result,
 * so pixels reach the caller only together with Status::decoded. The object itself holds nothing
 * but its limits; handles, readers and row buffers live for one call.
 */
#include "PictureDecoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

//==============================================================================
/** Reads a GIF from memory for giflib, never past the end. */
struct PictureDecoder::GifInput
{
    const std::uint8_t* data;
    std::size_t size;
    // Stays at or below size, so size - position cannot wrap around.
    std::size_t position;

    // Called by giflib whenever it needs more bytes. With 10 bytes left and 16 wanted it copies 10
    // and returns 10; giflib takes the short count as a read error, which ends the decoding.
    static int read (GifFileType* gif, GifByteType* destination, int wanted)
    {
        auto* input = static_cast<GifInput*> (gif->UserData);

        if (input == nullptr || wanted <= 0)
            return 0;

        auto count = std::min (static_cast<std::size_t> (wanted), input->size - input->position);
        std::memcpy (destination, input->data + input->position, count);
        input->position += count;
        return static_cast<int> (count);
    }
};

namespace
{
    constexpr std::uint8_t pngSignature[] = { 0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a };

    // The size is compared first, so memcmp() never runs on data shorter than the prefix.
    bool startsWith (const std::uint8_t* data, std::size_t size, const void* prefix, std::size_t prefixSize)
    {
        return size >= prefixSize && std::memcmp (data, prefix, prefixSize) == 0;
    }

    // Adobe's APP14 marker means the CMYK samples are stored inverted. Only the
    // segments before the first scan are looked at; every length is bounds-checked.
    bool hasAdobeMarker (const std::uint8_t* data, std::size_t size)
    {
        // Skips the two-byte start-of-image marker, which detectFormat() has already matched.
        std::size_t pos = 2;

        while (pos + 4 <= size)
        {
            if (data[pos] != 0xff)
                return false;

            auto marker = data[pos + 1];

            // Moving on by one byte makes the second 0xff the lead-in of the next attempt: ff ff
            // ee is seen first as marker ff, then as marker ee.
            if (marker == 0xff) { ++pos; continue; }  // fill byte
            if (marker == 0xda || marker == 0xd9) return false;  // start of scan, end of image

            // The big-endian length counts its own two bytes but not the marker. Bytes 00 10 give
            // 16, so a segment at position 2 is followed by one at 2 + 2 + 16 = 20.
            std::size_t length = (static_cast<std::size_t> (data[pos + 2]) << 8) | data[pos + 3];

            if (length < 2 || pos + 2 + length > size)
                return false;

            // Seven is the two length bytes plus the five letters; together with the bounds check
            // above it keeps memcmp() inside the segment.
            if (marker == 0xee && length >= 7 && std::memcmp (data + pos + 4, "Adobe", 5) == 0)
                return true;

            pos += 2 + length;
        }

        return false;
    }

    // Frees the decompressor on every way out of decodeJpeg(), exceptions included.
    // tjInitDecompress() can return null, so the handle has to be tested before use.
    struct TurboJpegHandle
    {
        tjhandle handle = tjInitDecompress();
        ~TurboJpegHandle() { if (handle != nullptr) tjDestroy (handle); }
    };

    // Lets a unique_ptr close the GIF on every return. The close error is dropped because the
    // result is settled by then.
    struct GifCloser
    {
        void operator() (GifFileType* gif) const { int error = 0; DGifCloseFile (gif, &error); }
    };

    // The picture stays empty, 0 by 0, so half-decoded pixels never travel with an error status.
    PictureDecoder::Result failure (PictureDecoder::Status status, PictureDecoder::Format format)
    {
        PictureDecoder::Result result;
        result.status = status;
        result.format = format;
        return result;
    }
}

//==============================================================================
PictureDecoder::Format PictureDecoder::detectFormat (const std::uint8_t* data, std::size_t size) noexcept
{
    // A null pointer counts as an unknown format whatever size says, so decode() answers
    // notAPicture without reading anything.
    if (data == nullptr)
        return Format::unknown;

    if (startsWith (data, size, pngSignature, sizeof (pngSignature)))
        return Format::png;

    if (startsWith (data, size, "\xff\xd8\xff", 3))
        return Format::jpeg;

    if (startsWith (data, size, "GIF87a", 6) || startsWith (data, size, "GIF89a", 6))
        return Format::gif;

    return Format::unknown;
}

PictureDecoder::Result PictureDecoder::decode (const std::uint8_t* data, std::size_t size) const noexcept
{
    auto format = detectFormat (data, size);

    // The function is noexcept, so an exception from a pixel or row vector would end the program
    // if it were not caught here.
    try
    {
        switch (format)
        {
            case Format::png:     return decodePng (data, size);
            case Format::jpeg:    return decodeJpeg (data, size);
            case Format::gif:     return decodeGif (data, size);
            case Format::unknown: break;
        }
    }
    catch (...)
    {
        // bad_alloc from a buffer within the limits is still just a refusal
        return failure (Status::corrupt, format);
    }

    return failure (Status::notAPicture, format);
}

// The sides are checked before the product is formed, so both fit in an int and the 64-bit
// multiplication cannot overflow. With the default limits 8192 x 4096 is just accepted, while 8192
// x 4097 is refused although each side alone is allowed.
bool PictureDecoder::acceptsSize (std::int64_t width, std::int64_t height) const noexcept
{
    return width > 0 && height > 0
        && width <= limits.maxSide && height <= limits.maxSide
        && width * height <= limits.maxPixels;
}

//==============================================================================
/** One PNG read with libpng's own interface and the transformations of JUCE's PNG loader
    (16 bits stripped to 8, palettes and low bit depths expanded, grey made RGB, gamma
    chunks ignored), so the pixels are the ones JUCE would give. libpng reports errors by
    jumping back into read(), so nothing there or in the callbacks owns anything. */
struct PictureDecoder::PngReading
{
    struct Input
    {
        const std::uint8_t* data;
        std::size_t size;
        std::size_t position;
    };

    Input input;
    const PictureDecoder& decoder;
    // picture and rows belong to decodePng(), outside the calls that a libpng error jumps out of,
    // so their destructors run normally.
    Picture& picture;
    std::vector<png_bytep>& rows;
    // Starts as corrupt and is changed only for a bad size, so the error jump has nothing to set.
    Status refusal;

    // libpng requires an error handler that does not return. The jump lands at the setjmp() in
    // read(), which then returns false.
    static void fail (png_structp png, png_const_charp)     { png_longjmp (png, 1); }
    static void ignoreWarning (png_structp, png_const_charp) {}

    // libpng expects either all the wanted bytes or an error, so a short read is not reported as a
    // count. png_error() does not return, and the copy below therefore always has enough data.
    static void readBytes (png_structp png, png_bytep destination, png_size_t wanted)
    {
        auto* in = static_cast<Input*> (png_get_io_ptr (png));

        if (in == nullptr || wanted > in->size - in->position)
            png_error (png, "truncated");

        std::memcpy (destination, in->data + in->position, wanted);
        in->position += wanted;
    }

    bool read (png_structp png, png_infop info)
    {
        // Ancillary chunks (text, colour profiles) are capped; the pixels by the size check below.
        png_set_chunk_malloc_max (png, 8 * 1024 * 1024);
        png_set_read_fn (png, &input, readBytes);

        // Has to come before png_read_info(), the first call that reads the file, since errors
        // raised from there on jump back to this point.
        if (setjmp (png_jmpbuf (png)) != 0)
            return false;

        png_read_info (png, info);

        png_uint_32 width = 0, height = 0;
        int bitDepth = 0, colourType = 0;
        png_get_IHDR (png, info, &width, &height, &bitDepth, &colourType, nullptr, nullptr, nullptr);

        if (! decoder.acceptsSize (width, height))
        {
            refusal = Status::badSize;
            return false;
        }

        if (bitDepth == 16)
            png_set_strip_16 (png);

        // Palette entries become RGB, and grey samples of 1, 2 or 4 bits become 8 bits.
        if (colourType == PNG_COLOR_TYPE_PALETTE || bitDepth < 8)
            png_set_expand (png);

        if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
            png_set_gray_to_rgb (png);

        const bool hasTransparencyChunk = png_get_valid (png, info, PNG_INFO_tRNS) != 0;

        // Turns the transparency chunk into a real alpha channel, which the filler step below then
        // leaves as it is.
        if (hasTransparencyChunk)
            png_set_expand (png);

        // Adds an opaque byte only to pixels without alpha. A 16-bit grey pixel thus goes from 2
        // bytes to 1, then to 3 as RGB, and to 4 here.
        png_set_add_alpha (png, 0xff, PNG_FILLER_AFTER);
        png_set_interlace_handling (png);
        // Applies the requested transformations to info; before this call the row size would still
        // describe the file's own layout.
        png_read_update_info (png, info);

        // The row pointers below assume four bytes per pixel, so a different layout is refused
        // before anything is written through them.
        if (png_get_rowbytes (png, info) != static_cast<png_size_t> (width) * 4)
            return false;

        picture.width = static_cast<int> (width);
        picture.height = static_cast<int> (height);
        picture.hasAlpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTransparencyChunk;
        picture.rgba.resize (static_cast<std::size_t> (width) * height * 4);
        rows.resize (height);

        // The pointers go into rgba, so it must not be resized between here and the end of
        // png_read_image().
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = picture.rgba.data() + static_cast<std::size_t> (y) * width * 4;

        png_read_image (png, rows.data());
        // Reads on to the end chunk, so a file cut off just after its pixels is refused too.
        png_read_end (png, nullptr);
        return true;
    }
};

//==============================================================================
PictureDecoder::Result PictureDecoder::decodePng (const std::uint8_t* data, std::size_t size) const
{
    auto* png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, PngReading::fail, PngReading::ignoreWarning);

    if (png == nullptr)
        return failure (Status::corrupt, Format::png);

    auto* info = png_create_info_struct (png);
    // Set up before info is tested, so png is released even when the info structure could not be
    // created.
    struct Release
    {
        png_structp png;
        png_infop info;
        ~Release() { png_destroy_read_struct (&png, info != nullptr ? &info : nullptr, nullptr); }
    } release { png, info };

    if (info == nullptr)
        return failure (Status::corrupt, Format::png);

    Result result;
    result.format = Format::png;
    std::vector<png_bytep> rows;
    PngReading reading { { data, size, 0 }, *this, result.picture, rows, Status::corrupt };

    if (! reading.read (png, info))
        return failure (reading.refusal, Format::png);

    result.status = Status::decoded;
    return result;
}

//==============================================================================
PictureDecoder::Result PictureDecoder::decodeJpeg (const std::uint8_t* data, std::size_t size) const
{
    TurboJpegHandle tj;

    // Where unsigned long has 32 bits, a larger size would be cut short by the cast below.
    if (tj.handle == nullptr || size > static_cast<std::size_t> (static_cast<unsigned long> (-1)))
        return failure (Status::corrupt, Format::jpeg);

    auto* bytes = const_cast<unsigned char*> (data);
    auto byteCount = static_cast<unsigned long> (size);
    int width = 0, height = 0, subsampling = 0, colourspace = 0;

    if (tjDecompressHeader3 (tj.handle, bytes, byteCount, &width, &height, &subsampling, &colourspace) != 0)
        return failure (Status::corrupt, Format::jpeg);

    if (! acceptsSize (width, height))
        return failure (Status::badSize, Format::jpeg);

    // libjpeg cannot turn CMYK into RGB itself, so take CMYK and convert here.
    const bool isCmyk = colourspace == TJCS_CMYK || colourspace == TJCS_YCCK;

    Result result;
    result.format = Format::jpeg;
    result.picture.width = width;
    result.picture.height = height;
    // resize() fills with zeros, so RGB rows that a cut-off file never delivers come out black
    // once their alpha is set.
    result.picture.rgba.resize (static_cast<std::size_t> (width) * static_cast<std::size_t> (height) * 4);

    // Bounds the work a progressive file with thousands of tiny scans can cause.
    const int flags = TJFLAG_LIMITSCANS;

    // A pitch of 0 means rows packed without gaps. CMYK and RGBA both take four bytes per pixel,
    // so one buffer serves either and the CMYK conversion can work in place.
    if (tjDecompress2 (tj.handle, bytes, byteCount, result.picture.rgba.data(), width, 0, height,
                       isCmyk ? TJPF_CMYK : TJPF_RGBA, flags) != 0)
    {
        // Warnings (extraneous bytes, a cut-off last scan) still leave a whole picture,
        // as browsers show it; only fatal errors are refused.
        if (tjGetErrorCode (tj.handle) != TJERR_WARNING)
            return failure (Status::corrupt, Format::jpeg);
    }

    if (isCmyk)
    {
        const bool inverted = hasAdobeMarker (data, size);

        for (std::size_t i = 0; i < result.picture.rgba.size(); i += 4)
        {
            auto* p = result.picture.rgba.data() + i;
            // Brings black, and the other inks below, to a scale where 255 means no ink. It is
            // read before the loop overwrites the pixel.
            unsigned k = inverted ? p[3] : 255u - p[3];

            for (int channel = 0; channel < 3; ++channel)
            {
                unsigned c = inverted ? p[channel] : 255u - p[channel];
                // Multiplies what the colour ink and the black ink let through; the 127 rounds to
                // nearest. With c = 200 and k = 128 this is (25600 + 127) / 255 = 100.
                p[channel] = static_cast<std::uint8_t> ((c * k + 127u) / 255u);
            }

            p[3] = 255;
        }
    }
    else
    {
        // A JPEG is opaque, also where a cut-off file left rows unwritten.
        for (std::size_t i = 3; i < result.picture.rgba.size(); i += 4)
            result.picture.rgba[i] = 255;
    }

    result.status = Status::decoded;
    return result;
}

//==============================================================================
PictureDecoder::Result PictureDecoder::decodeGif (const std::uint8_t* data, std::size_t size) const
{
    // Declared before gif so that it outlives it: giflib keeps this address as its UserData.
    GifInput input { data, size, 0 };
    int error = 0;
    std::unique_ptr<GifFileType, GifCloser> gif (DGifOpen (&input, GifInput::read, &error));

    if (gif == nullptr)
        return failure (Status::corrupt, Format::gif);

    const std::int64_t screenWidth = gif->SWidth, screenHeight = gif->SHeight;

    if (! acceptsSize (screenWidth, screenHeight))
        return failure (Status::badSize, Format::gif);

    // Keeps this value when no graphics control block comes before the frame; with several, the
    // last one counts.
    int transparentIndex = NO_TRANSPARENT_COLOR;

    for (;;)
    {
        GifRecordType type = UNDEFINED_RECORD_TYPE;

        if (DGifGetRecordType (gif.get(), &type) == GIF_ERROR)
            return failure (Status::corrupt, Format::gif);

        if (type == EXTENSION_RECORD_TYPE)
        {
            int code = 0;
            GifByteType* block = nullptr;

            if (DGifGetExtension (gif.get(), &code, &block) == GIF_ERROR)
                return failure (Status::corrupt, Format::gif);

            // block[0] is the number of data bytes that follow, and a graphics control block has
            // four.
            if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] == 4)
            {
                GraphicsControlBlock control;

                if (DGifExtensionToGCB (block[0], block + 1, &control) == GIF_OK)
                    transparentIndex = control.TransparentColor;
            }

            // The sub-blocks have to be used up until giflib hands back null, or the next record
            // type would be read from inside the extension.
            while (block != nullptr)
                if (DGifGetExtensionNext (gif.get(), &block) == GIF_ERROR)
                    return failure (Status::corrupt, Format::gif);

            continue;
        }

        if (type != IMAGE_DESC_RECORD_TYPE)
            return failure (Status::corrupt, Format::gif);  // ended, or an unknown record, before any frame

        break;
    }

    if (DGifGetImageDesc (gif.get()) == GIF_ERROR)
        return failure (Status::corrupt, Format::gif);

    const auto& frame = gif->Image;
    const std::int64_t frameLeft = frame.Left, frameTop = frame.Top;
    const std::int64_t frameWidth = frame.Width, frameHeight = frame.Height;

    // The frame's own size bounds the LZW work, even where it lies off the canvas.
    if (! acceptsSize (frameWidth, frameHeight))
        return failure (Status::badSize, Format::gif);

    // The frame's own colour table takes precedence over the global one.
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;

    if (colours == nullptr || colours->Colors == nullptr)
        return failure (Status::corrupt, Format::gif);

    Result result;
    result.format = Format::gif;
    result.picture.width = static_cast<int> (screenWidth);
    result.picture.height = static_cast<int> (screenHeight);
    result.picture.hasAlpha = transparentIndex != NO_TRANSPARENT_COLOR
                           || frameLeft > 0 || frameTop > 0
                           || frameLeft + frameWidth < screenWidth || frameTop + frameHeight < screenHeight;
    result.picture.rgba.assign (static_cast<std::size_t> (screenWidth * screenHeight * 4), 0);  // transparent canvas

    std::vector<GifPixelType> line (static_cast<std::size_t> (frameWidth));

    // Places the row held in line on the canvas and drops what lies outside. Transparent pixels
    // and indices beyond the colour table leave the canvas clear. On a canvas 100 wide, a frame at
    // (10, 5) puts row 2, column 3 at (13, 7), byte (700 + 13) * 4 = 2852.
    auto drawRow = [&] (std::int64_t frameRow)
    {
        const auto y = frameTop + frameRow;

        if (y < 0 || y >= screenHeight)
            return;

        for (std::int64_t column = 0; column < frameWidth; ++column)
        {
            const auto x = frameLeft + column;
            const int index = line[static_cast<std::size_t> (column)];

            if (x < 0 || x >= screenWidth || index == transparentIndex || index >= colours->ColorCount)
                continue;

            const auto& colour = colours->Colors[index];
            auto* p = result.picture.rgba.data() + static_cast<std::size_t> ((y * screenWidth + x) * 4);
            p[0] = colour.Red;
            p[1] = colour.Green;
            p[2] = colour.Blue;
            p[3] = 255;
        }
    };

    // Rows that drawRow() will skip are still read, because the LZW stream can only be decoded in
    // sequence.
    auto readRow = [&] (std::int64_t frameRow)
    {
        if (DGifGetLine (gif.get(), line.data(), static_cast<int> (frameWidth)) == GIF_ERROR)
            return false;

        drawRow (frameRow);
        return true;
    };

    // Interlaced rows arrive in four passes. A frame of height 10 delivers rows 0 and 8, then 4,
    // then 2 and 6, then 1, 3, 5, 7 and 9.
    if (frame.Interlace)
    {
        static constexpr int starts[] = { 0, 4, 2, 1 };
        static constexpr int steps[]  = { 8, 8, 4, 2 };

        for (int pass = 0; pass < 4; ++pass)
            for (std::int64_t row = starts[pass]; row < frameHeight; row += steps[pass])
                if (! readRow (row))
                    return failure (Status::corrupt, Format::gif);
    }
    else
    {
        for (std::int64_t row = 0; row < frameHeight; ++row)
            if (! readRow (row))
                return failure (Status::corrupt, Format::gif);
    }

    result.status = Status::decoded;
    return result;
}
