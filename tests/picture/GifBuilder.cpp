/*
 * Turns the fields of a GifBuilder into the bytes of a GIF held in memory. build() calls giflib in
 * the order of the format: version, screen descriptor with the global colour table, optional
 * transparency block, frame, extra frames, close. giflib passes its output to Output::write, which
 * appends it to one vector. Refused steps end in a std::runtime_error.
 */
#include "GifBuilder.h"

#include <cstring>
#include <stdexcept>

#include <gif_lib.h>

//==============================================================================
struct GifBuilder::Output
{
    std::vector<std::uint8_t> bytes;

    // giflib takes a returned count other than length as a failed write.
    static int write (GifFileType* gif, const GifByteType* data, int length)
    {
        auto& out = static_cast<Output*> (gif->UserData)->bytes;
        out.insert (out.end(), data, data + length);
        return length;
    }
};

//==============================================================================
std::vector<std::uint8_t> GifBuilder::build() const
{
    Output output;
    int error = 0;
    auto* gif = EGifOpen (&output, Output::write, &error);

    if (gif == nullptr)
        throw std::runtime_error ("EGifOpen failed");

    // Closes the encoder before throwing, so gif must not be touched after a failed check.
    auto check = [&] (int status)
    {
        if (status == GIF_ERROR)
        {
            EGifCloseFile (gif, &error);
            throw std::runtime_error ("giflib refused the test picture");
        }
    };

    const int colourCount = static_cast<int> (palette.size() / 3);
    int bits = 1;
    // GIF colour tables hold a power of two entries: 3 colours give bits = 2 and a table of 4,
    // whose unused last entry stays black.
    while ((1 << bits) < colourCount)
        ++bits;

    std::vector<GifColorType> colours (static_cast<std::size_t> (1 << bits));
    for (int i = 0; i < colourCount; ++i)
        colours[(std::size_t) i] = { palette[(std::size_t) i * 3], palette[(std::size_t) i * 3 + 1], palette[(std::size_t) i * 3 + 2] };

    ColorMapObject* map = GifMakeMapObject (1 << bits, colours.data());
    // Has to come before the screen descriptor, because that call writes the version header.
    EGifSetGifVersion (gif, true);
    check (EGifPutScreenDesc (gif, screenWidth, screenHeight, bits, 0, map));

    if (transparentIndex >= 0)
    {
        // The block applies to the image that follows it, so it must be written before the first
        // image descriptor.
        GraphicsControlBlock control {};
        control.TransparentColor = transparentIndex;
        GifByteType block[4];
        EGifGCBToExtension (&control, block);
        check (EGifPutExtension (gif, GRAPHICS_EXT_FUNC_CODE, 4, block));
    }

    check (EGifPutImageDesc (gif, frameLeft, frameTop, frameWidth, frameHeight, interlaced, nullptr));

    // giflib takes the rows in file order, so interlaced frames are written pass by pass.
    std::vector<int> rows;
    if (interlaced)
    {
        // With 11 rows the passes give 0 8, then 4, then 2 6 10, then 1 3 5 7 9.
        const int starts[] = { 0, 4, 2, 1 }, steps[] = { 8, 8, 4, 2 };
        for (int pass = 0; pass < 4; ++pass)
            for (int row = starts[pass]; row < frameHeight; row += steps[pass])
                rows.push_back (row);
    }
    else
    {
        for (int row = 0; row < frameHeight; ++row)
            rows.push_back (row);
    }

    for (int row : rows)
    {
        // indices stays in top-to-bottom order even for interlaced frames; only the order of
        // writing changes.
        std::vector<GifPixelType> line (indices.begin() + row * frameWidth, indices.begin() + (row + 1) * frameWidth);
        check (EGifPutLine (gif, line.data(), frameWidth));
    }

    for (int frame = 0; frame < extraFrames; ++frame)
    {
        check (EGifPutImageDesc (gif, 0, 0, screenWidth, screenHeight, false, nullptr));
        std::vector<GifPixelType> line ((std::size_t) screenWidth, 0);
        for (int row = 0; row < screenHeight; ++row)
            check (EGifPutLine (gif, line.data(), screenWidth));
    }

    if (map != nullptr)
        GifFreeMapObject (map);

    // Closing writes the trailer byte, so the bytes are complete only after this call.
    if (EGifCloseFile (gif, &error) == GIF_ERROR)
        throw std::runtime_error ("EGifCloseFile failed");

    return output.bytes;
}
