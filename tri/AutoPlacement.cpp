/*
 * Connects the editor to the placement algorithm and scores the outcome. Pictures leave the editor
 * as plain RGB, the chosen vertices return as node bounds, and the score compares the editor's own
 * preview with its fitted picture. No frame has to be invalidated after a move, because the editor
 * compares node positions before reusing one.
 */
#include "tri/AutoPlacement.h"

#include <cstdlib>

//==============================================================================
RgbPicture AutoPlacement::toRgb (const juce::Image& image)
{
    RgbPicture rgb (image.getWidth(), image.getHeight());
    const juce::Image::BitmapData pixels (image, juce::Image::BitmapData::readOnly);

    for (int y = 0; y < rgb.height; ++y)
        for (int x = 0; x < rgb.width; ++x)
        {
            const auto c = pixels.getPixelColour (x, y);
            auto* p = rgb.pixel (x, y);
            p[0] = c.getRed();
            p[1] = c.getGreen();
            p[2] = c.getBlue();
        }

    return rgb;
}

Triangulation::Vertices AutoPlacement::computeFreeVertices (const ShapeShifter& editor)
{
    return NodePlacement::place (toRgb (editor.getPicture()), toRgb (editor.getColourSource()));
}

void AutoPlacement::moveFreeNodes (ShapeShifter& editor, const Triangulation::Vertices& freeVertices)
{
    constexpr int half = ShapeShifter::nodeSize / 2;

    for (int i = NodePlacement::numFixed; i < ShapeShifter::numNodes; ++i)
    {
        const auto index = (std::size_t) (i - NodePlacement::numFixed);

        // A shorter list moves only the first free nodes and leaves the others where they are.
        if (index >= freeVertices.size())
            break;

        const auto& v = freeVertices[index];
        // Turns a centre into a top-left corner. With 16-pixel nodes in a 640-wide editor, 320
        // gives 312, while 639 gives 631 and is held at 624, so that centre becomes 632.
        const int x = juce::jlimit (0, editor.getWidth() - ShapeShifter::nodeSize, v.x - half);
        const int y = juce::jlimit (0, editor.getHeight() - ShapeShifter::nodeSize, v.y - half);
        editor.getNode (i).setBounds (x, y, ShapeShifter::nodeSize, ShapeShifter::nodeSize);
    }

    editor.repaint();
}

Triangulation::Vertices AutoPlacement::placeNodes (ShapeShifter& editor)
{
    auto vertices = computeFreeVertices (editor);
    moveFreeNodes (editor, vertices);
    // These are the vertices as chosen, before moveFreeNodes clamps them.
    return vertices;
}

//==============================================================================
juce::Image AutoPlacement::drawPreview (ShapeShifter& editor)
{
    const juce::KeyPress space (32);
    const bool wasPreview = editor.isPreviewMode();

    // Space toggles the preview, so it is pressed only when the preview is off, and again after
    // drawing to restore the mode. Each press also calls onModeChanged if it is set.
    if (! wasPreview)
        editor.keyPressed (space);

    juce::Image drawing (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);

    {
        juce::Graphics g (drawing);
        editor.paint (g);
    }

    if (! wasPreview)
        editor.keyPressed (space);

    return drawing;
}

double AutoPlacement::meanDifference (ShapeShifter& editor)
{
    const auto drawing = toRgb (drawPreview (editor));
    const auto picture = toRgb (editor.getPicture());

    // Pictures that cannot be compared get the worst score, which also avoids dividing by zero.
    if (drawing.rgb.size() != picture.rgb.size() || picture.rgb.empty())
        return 255.0;

    std::int64_t sum = 0;

    for (std::size_t i = 0; i < picture.rgb.size(); ++i)
        sum += std::abs ((int) drawing.rgb[i] - (int) picture.rgb[i]);

    return (double) sum / (double) picture.rgb.size();
}
