#include "net/ImageDownloader.h"
#include "tri/ShapeShifter.h"

#include <gtest/gtest.h>

//==============================================================================
namespace
{
    juce::MemoryBlock readFixture (const juce::String& name)
    {
        const auto file = juce::File (KALMORA_PICTURE_TEST_DIR).getChildFile ("fixtures").getChildFile (name);
        juce::MemoryBlock block;
        EXPECT_TRUE (file.loadFileAsData (block)) << file.getFullPathName();
        return block;
    }

    /** The downloader's way from bytes to a picture. */
    juce::Image decodeAsTheDownloaderDoes (const juce::MemoryBlock& bytes)
    {
        const auto result = PictureDecoder().decode (static_cast<const std::uint8_t*> (bytes.getData()), bytes.getSize());
        return result.ok() ? ImageDownloader::toImage (result.picture) : juce::Image();
    }

    /** Fixed vertices, many of them at the top and left borders where the blur loses taps. */
    void placeNodes (ShapeShifter& editor)
    {
        int i = 4;

        for (int k = 0; k < 8; ++k, ++i)                      // down the left border
            editor.getNode (i).setTopLeftPosition ((k % 2) * 4, 30 + k * 52);

        for (int k = 0; k < 8; ++k, ++i)                      // along the top border
            editor.getNode (i).setTopLeftPosition (40 + k * 71, (k % 2) * 5);

        for (int k = 0; i < ShapeShifter::numNodes; ++k, ++i)  // a skewed grid inside
            editor.getNode (i).setTopLeftPosition (60 + (k % 6) * 97 + (k * 13) % 29, 60 + (k / 6) * 90 + (k * 7) % 23);
    }

    /** Triangles whose colour differs between two Tri data texts of the same vertices. */
    int differingTriangles (const juce::String& a, const juce::String& b)
    {
        const auto x = juce::JSON::parse (a), y = juce::JSON::parse (b);
        int count = std::abs (x.size() - y.size());

        for (int i = 1; i < std::min (x.size(), y.size()); ++i)
            count += x[i] != y[i] ? 1 : 0;

        return count;
    }

    struct Editor
    {
        ShapeShifter editor;

        explicit Editor (const juce::Image& picture)
        {
            editor.setBounds (0, 0, 640, 480);
            placeNodes (editor);
            editor.setImage (picture);
        }
    };
}

//==============================================================================
// A creation made from a downloaded picture must come out as the framework's own loaders
// would have made it: the same colours in the Tri data and the same preview.
TEST (PictureFidelity, downloadedPicturesColourACreationAsTheFrameworksLoadersDo)
{
    for (auto name : { "photo.jpg", "photo.png", "photo-alpha.png", "photo16.png", "photo-palette.png", "photo-grey.png", "photo-gamma.png",
                       "photo.gif", "photo-transparent.gif" })
    {
        SCOPED_TRACE (name);
        const auto bytes = readFixture (name);
        const auto reference = juce::ImageFileFormat::loadFrom (bytes.getData(), bytes.getSize());
        const auto downloaded = decodeAsTheDownloaderDoes (bytes);
        ASSERT_TRUE (reference.isValid());
        ASSERT_TRUE (downloaded.isValid());
        EXPECT_EQ (downloaded.getFormat(), reference.getFormat());

        Editor fromReference (reference), fromDownload (downloaded);
        const auto triData = fromReference.editor.getTriData();
        EXPECT_GT (triData.length(), 1000);
        EXPECT_EQ (differingTriangles (fromDownload.editor.getTriData(), triData), 0);
        EXPECT_TRUE (fromDownload.editor.getTriData() == triData);

        // The preview shows the same opaque colours.
        for (auto* e : { &fromReference.editor, &fromDownload.editor })
            e->keyPressed (juce::KeyPress (juce::KeyPress::spaceKey));

        const auto a = fromReference.editor.createComponentSnapshot (fromReference.editor.getLocalBounds());
        const auto b = fromDownload.editor.createComponentSnapshot (fromDownload.editor.getLocalBounds());
        int differing = 0;

        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
                differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;

        EXPECT_EQ (differing, 0);
    }
}
