/*
 * Looks up each embedded picture by its resource name and checks that it is a progressive JPEG,
 * that it decodes to the expected size and that it has no alpha channel.
 */
#include <JuceHeader.h>
#include "BinaryData.h"

#include <gtest/gtest.h>

TEST (Resources, everyPictureDecodesToItsSize)
{
    const struct { const char* name; int width, height; } pictures[] = {
        { "bgstart_jpg", 1024, 576 }, { "bguser_jpg", 1024, 576 }, { "bgtri_jpg", 1024, 576 },
        { "bgguess_jpg", 1024, 576 }, { "thanks_jpg", 1024, 576 }, { "welldone_jpg", 1024, 576 },
        { "instructions_jpg", 637, 480 },
    };

    for (auto& p : pictures)
    {
        int size = 0;
        const auto* data = BinaryData::getNamedResource (p.name, size);
        // Ends the whole test on an unknown name, since the bytes are read through this pointer
        // next.
        ASSERT_NE (data, nullptr) << p.name;

        // Progressive JPEG: starts with SOI and holds a progressive frame marker (SOF2).
        const juce::MemoryBlock bytes (data, (size_t) size);
        EXPECT_EQ ((juce::uint8) bytes[0], 0xff);
        EXPECT_EQ ((juce::uint8) bytes[1], 0xd8);
        bool progressive = false;
        // Looks for the byte pair anywhere in the data without parsing segments. The bound of i +
        // 1 keeps the read of the second byte inside the block.
        for (size_t i = 0; i + 1 < bytes.getSize(); ++i)
            progressive |= ((juce::uint8) bytes[i] == 0xff && (juce::uint8) bytes[i + 1] == 0xc2);
        EXPECT_TRUE (progressive) << p.name;

        const auto image = juce::ImageCache::getFromMemory (data, size);
        ASSERT_TRUE (image.isValid()) << p.name;
        EXPECT_EQ (image.getWidth(), p.width) << p.name;
        EXPECT_EQ (image.getHeight(), p.height) << p.name;
        EXPECT_FALSE (image.hasAlphaChannel()) << p.name;
    }
}
