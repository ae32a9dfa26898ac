/*
 * Turns Tri text into coloured triangles in pixels and paints them from that list. Parsing happens
 * once, at load time, so painting needs neither the text nor the reader.
 */
#include "tri/GuesserComponent.h"

#include "tri/core/TriDataReader.h"

//==============================================================================
GuesserComponent::GuesserComponent() = default;
GuesserComponent::~GuesserComponent() = default;

// Call it once the component has its final size, because the pixel coordinates are computed from
// the width and height at that moment.
juce::String GuesserComponent::loadTriData (juce::String triData)
{
    triangles.clear();

    const auto result = TriDataReader::read (triData.toStdString());

    if (! result.isOk())
        return result.getErrorText();

    // The size at load time fixes the coordinates; a later resize does not rescale them.
    const int w = getWidth(), h = getHeight();
    triangles.reserve (result.triangles.size());

    for (const auto& t : result.triangles)
        triangles.push_back ({ TriDataReader::toPixel (t.x0, w), TriDataReader::toPixel (t.y0, h),
                               TriDataReader::toPixel (t.x1, w), TriDataReader::toPixel (t.y1, h),
                               TriDataReader::toPixel (t.x2, w), TriDataReader::toPixel (t.y2, h),
                               juce::Colour (t.red, t.green, t.blue) });

    repaint();
    return {};
}

void GuesserComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);

    const juce::PathStrokeType stroke (1.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt);

    // The stored order is the drawing order: the colours are opaque, so a later triangle covers an
    // earlier one where they overlap.
    for (const auto& t : triangles)
    {
        juce::Path path;
        path.addTriangle ((float) t.x0, (float) t.y0, (float) t.x1, (float) t.y1, (float) t.x2, (float) t.y2);
        g.setColour (t.colour);
        // The one-pixel outline reaches half a pixel beyond the fill, which covers the faint seams
        // anti-aliasing would leave between neighbours.
        g.strokePath (path, stroke);
        g.fillPath (path);
    }
}

void GuesserComponent::resized()
{
}
