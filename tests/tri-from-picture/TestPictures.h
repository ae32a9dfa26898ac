/*
 * Draws a fixed set of pictures in code, so the tests need no image files. shapes hands out the
 * table, draw renders one entry at its own size, and encodePng turns an image into PNG bytes.
 */
#pragma once

#include <JuceHeader.h>

#include <string>

/** Clip-art-like pictures drawn by the tests: simple shapes on flat backgrounds. */
struct TestPictures
{
    struct Shape
    {
        const char* name;
        int width, height;
        juce::Colour background;
        /* A plain function pointer, so the lambdas in the table cannot capture anything and have
           to work from the size they are given. */
        void (*draw) (juce::Graphics&, float w, float h);
    };

    static const Shape* shapes (int& count)
    {
        /* Static, so the returned pointer stays valid after the call. */
        static const Shape table[] = {
            { "disc", 800, 600, juce::Colour (240, 236, 226), [] (juce::Graphics& g, float w, float h)
              {
                  g.setColour (juce::Colour (200, 40, 40));
                  /* Both diameters come from the height, which keeps the disc round on a wide
                     picture: at 800 by 600 it is 300 across, starting at (240, 150). */
                  g.fillEllipse (w * 0.3f, h * 0.25f, h * 0.5f, h * 0.5f);
              } },
            { "star", 500, 500, juce::Colours::white, [] (juce::Graphics& g, float w, float h)
              {
                  juce::Path star;
                  /* At 500 by 500 this is five points around (250, 260), with an inner radius of
                     90 and an outer one of 225. */
                  star.addStar ({ w * 0.5f, h * 0.52f }, 5, h * 0.18f, h * 0.45f);
                  g.setColour (juce::Colour (250, 190, 20));
                  g.fillPath (star);
              } },
            { "house", 640, 480, juce::Colour (150, 200, 240), [] (juce::Graphics& g, float w, float h)
              {
                  g.setColour (juce::Colour (230, 220, 190));
                  g.fillRect (w * 0.3f, h * 0.45f, w * 0.4f, h * 0.4f);
                  juce::Path roof;
                  /* The roof reaches down to 0.47 of the height and the walls start at 0.45, so
                     they overlap by about 10 of 480 pixels and no background shows between them. */
                  roof.addTriangle (w * 0.25f, h * 0.47f, w * 0.5f, h * 0.15f, w * 0.75f, h * 0.47f);
                  g.setColour (juce::Colour (170, 40, 30));
                  g.fillPath (roof);
                  g.setColour (juce::Colour (90, 60, 30));
                  /* The door ends at 0.62 + 0.23 = 0.85 of the height, exactly where the walls end
                     and the ground begins. */
                  g.fillRect (w * 0.45f, h * 0.62f, w * 0.1f, h * 0.23f);
                  g.setColour (juce::Colour (60, 140, 50));
                  g.fillRect (0.0f, h * 0.85f, w, h * 0.15f);
              } },
            { "two discs", 1024, 512, juce::Colour (30, 30, 40), [] (juce::Graphics& g, float w, float h)
              {
                  g.setColour (juce::Colour (90, 200, 120));
                  g.fillEllipse (w * 0.1f, h * 0.2f, h * 0.6f, h * 0.6f);
                  g.setColour (juce::Colour (240, 240, 250));
                  /* At 1024 by 512 the first disc ends at x = 409.6 and this one starts at 563.2,
                     so background separates them. */
                  g.fillEllipse (w * 0.55f, h * 0.3f, h * 0.5f, h * 0.5f);
              } },
        };

        count = (int) (sizeof (table) / sizeof (table[0]));
        return table;
    }

    static juce::Image draw (const Shape& shape)
    {
        /* The image is created without being cleared, so the background has to be filled before
           the shape is drawn. */
        juce::Image image (juce::Image::RGB, shape.width, shape.height, false);
        juce::Graphics g (image);
        g.fillAll (shape.background);
        shape.draw (g, (float) shape.width, (float) shape.height);
        return image;
    }

    static std::string encodePng (const juce::Image& image)
    {
        juce::MemoryOutputStream out;
        juce::PNGImageFormat().writeImageToStream (image, out);
        /* The length is passed along because PNG data contains zero bytes, at which a plain C
           string would end. */
        return std::string ((const char*) out.getData(), out.getDataSize());
    }
};
