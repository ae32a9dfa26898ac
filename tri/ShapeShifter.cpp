#include "tri/ShapeShifter.h"

#include "tri/core/TriDataWriter.h"

#include "BinaryData.h"

#include <malloc.h>

namespace
{
    const juce::PathStrokeType triangleStroke (1.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt);

    // Wider than anything drawn beyond a shape's own box: the 4-pixel edge lines reach 2 out,
    // plus anti-aliasing.
    constexpr int drawingMargin = 4;

    juce::Rectangle<int> boxOf (const Triangle& t)
    {
        const int minX = std::min ({ t.x0, t.x1, t.x2 }), maxX = std::max ({ t.x0, t.x1, t.x2 });
        const int minY = std::min ({ t.y0, t.y1, t.y2 }), maxY = std::max ({ t.y0, t.y1, t.y2 });
        return juce::Rectangle<int>::leftTopRightBottom (minX, minY, maxX + 1, maxY + 1);
    }

    juce::Rectangle<int> boxOf (const Edge& e)
    {
        const auto& l = e.line;
        return juce::Rectangle<int>::leftTopRightBottom (std::min (l.start.x, l.end.x), std::min (l.start.y, l.end.y),
                                                         std::max (l.start.x, l.end.x) + 1, std::max (l.start.y, l.end.y) + 1);
    }

    /** Image::rescaled, but deterministic: JUCE leaves the new pixels of an opaque image
        uninitialised, and the resampler blends edge pixels it covers only in part with them, so
        the same picture could fit differently from one run to the next. Here they start black.
    */
    juce::Image rescaledOnBlack (const juce::Image& image, int width, int height, juce::Graphics::ResamplingQuality quality)
    {
        if (image.getWidth() == width && image.getHeight() == height)
            return image;

        juce::Image scaled (image.getFormat(), width, height, true, juce::SoftwareImageType());
        juce::Graphics g (scaled);
        g.setImageResamplingQuality (quality);
        g.drawImageTransformed (image, juce::AffineTransform::scale ((float) width / (float) image.getWidth(),
                                                                    (float) height / (float) image.getHeight()), false);
        return scaled;
    }

    juce::Path pathOf (const Triangle& t)
    {
        juce::Path path;
        path.addTriangle ((float) t.x0, (float) t.y0, (float) t.x1, (float) t.y1, (float) t.x2, (float) t.y2);
        return path;
    }
}

//==============================================================================
ShapeShifter::ShapeShifter()
{
    const juce::Point<int> corners[] = { { 0, 0 }, { 0, 464 }, { 624, 0 }, { 624, 464 } };

    for (int i = 0; i < numNodes; ++i)
    {
        auto& node = nodes[(size_t) i];
        addAndMakeVisible (node);

        if (i < 4)
        {
            node.setBounds (corners[i].x, corners[i].y, nodeSize, nodeSize);
            node.setMovable (false);
        }
    }

    scatterNodes (juce::Random::getSystemRandom());
}

void ShapeShifter::scatterNodes (juce::Random& random)
{
    for (int i = 4; i < numNodes; ++i)
    {
        const int x = random.nextInt (624);
        const int y = random.nextInt (464);
        nodes[(size_t) i].setBounds (x, y, nodeSize, nodeSize);
    }

    repaint();
}

ShapeShifter::~ShapeShifter() = default;

void ShapeShifter::tuneAllocator()
{
   #if defined (__GLIBC__)
    // Fixed thresholds: glibc's adaptive ones would send the path buffers of every frame through
    // the kernel. Blocks above 4 MB (downloads, decoded pictures) still come from the kernel
    // on their own and go back to it when freed, so a large picture leaves nothing behind.
    mallopt (M_MMAP_THRESHOLD, 4 << 20);
    mallopt (M_TRIM_THRESHOLD, 64 << 20);
   #endif
}

//==============================================================================
void ShapeShifter::setImage (juce::Image image)
{
    if (! image.isValid())
        image = juce::ImageCache::getFromMemory (BinaryData::instructions_jpg, BinaryData::instructions_jpgSize);

    frame.valid = false;
    const int editorWidth = getWidth(), editorHeight = getHeight();

    // Without a size there is nothing to fit into: keep the picture as it is, and the first
    // layout (resized) fits it.
    if (editorWidth <= 0 || editorHeight <= 0 || ! image.isValid())
    {
        picture = image;
        devicePicture = {};
        colourSource = {};
        return;
    }

    const float wRatio = (float) image.getWidth() / (float) editorWidth;
    const float hRatio = (float) image.getHeight() / (float) editorHeight;
    const float r = wRatio > hRatio ? wRatio : hRatio;

    // A picture far thinner than the editor would truncate one side to 0 pixels.
    const int w = juce::jmax (1, (int) ((float) image.getWidth() / r));
    const int h = juce::jmax (1, (int) ((float) image.getHeight() / r));
    const auto fitted = rescaledOnBlack (image, w, h, juce::Graphics::highResamplingQuality);

    // Every pixel is painted below, so a fresh canvas of the same format serves.
    juce::Image canvas (fitted.getFormat(), editorWidth, editorHeight, false);

    {
        juce::Graphics g (canvas);
        g.fillAll (juce::Colours::black);
        g.drawImageAt (fitted, editorWidth / 2 - w / 2, editorHeight / 2 - h / 2);
    }

    picture = canvas;
    devicePicture = {};
    colourSource = makeColourSource (picture);
    setWantsKeyboardFocus (true);
    repaint();
}

void ShapeShifter::resized()
{
    setImage (picture);
}

juce::Image ShapeShifter::makeColourSource (const juce::Image& source)
{
    const int w = source.getWidth(), h = source.getHeight();

    if (w < 2 || h < 2)
        return source.createCopy();

    juce::ImageConvolutionKernel kernel (10);
    kernel.clear();
    kernel.createGaussianBlur (5.0f);

    auto half = rescaledOnBlack (source, w / 2, h / 2, juce::Graphics::mediumResamplingQuality);
    kernel.applyToImage (half, half, half.getBounds());
    return rescaledOnBlack (half, w, h, juce::Graphics::mediumResamplingQuality);
}

//==============================================================================
bool ShapeShifter::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = ! (mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown());

    if (key.getKeyCode() == 32 && plain)
    {
        previewMode = ! previewMode;

        for (auto& node : nodes)
            node.setVisible (! previewMode);

        repaint();

        if (onModeChanged != nullptr)
            onModeChanged();

        return true;
    }

    // S saves; JUCE 7 on Linux reports a plain letter key by its own character
    // ('s'), where other platforms give the upper-case code.
    if (juce::CharacterFunctions::toUpperCase ((juce::juce_wchar) key.getKeyCode()) == 'S' && plain)
    {
        saveToFile();
        return true;
    }

    return false;
}

//==============================================================================
Triangulation::Vertices ShapeShifter::getVertices() const
{
    Triangulation::Vertices vertices;
    vertices.reserve (nodes.size());

    for (const auto& node : nodes)
    {
        const auto v = node.getVertex();
        vertices.push_back ({ v.x, v.y });
    }

    return vertices;
}

juce::Colour ShapeShifter::colourAt (const Triangle& t) const
{
    const auto c = getCentroid (t);
    return colourSource.isValid() ? colourSource.getPixelAt (c.x, c.y) : juce::Colour();
}

void ShapeShifter::computeFrame (Frame& f, const Triangulation::Vertices& vertices)
{
    triangulation.run (vertices);
    f.vertices = vertices;
    f.edges = triangulation.getEdges();
    f.triangles = triangulation.getTriangles();
    f.colours.clear();

    for (const auto& t : f.triangles)
        f.colours.push_back (colourAt (t));

    f.valid = true;
}

const ShapeShifter::Frame& ShapeShifter::getFrame()
{
    auto vertices = getVertices();

    if (! frame.valid || frame.vertices != vertices)
        computeFrame (frame, vertices);

    return frame;
}

std::vector<Edge> ShapeShifter::findEdges() const
{
    return Triangulation::findEdges (getVertices());
}

std::vector<Triangle> ShapeShifter::findTriangles (const std::vector<Edge>& edges) const
{
    return Triangulation::findTriangles (edges, getVertices());
}

juce::Point<int> ShapeShifter::getCentroid (const Triangle& triangle) noexcept
{
    const auto c = Triangulation::getCentroid (triangle);
    return { c.x, c.y };
}

//==============================================================================
juce::String ShapeShifter::getTriData()
{
    const auto& f = getFrame();
    std::vector<TriDataWriter::Rgb> colours;
    colours.reserve (f.colours.size());

    for (const auto& c : f.colours)
        colours.push_back ({ c.getRed(), c.getGreen(), c.getBlue() });

    return juce::String (TriDataWriter::write (f.triangles, colours, getWidth(), getHeight()));
}

void ShapeShifter::saveToFile()
{
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
    saveToFolder (juce::File (desktop.getFullPathName() + "/quendle"));
}

juce::File ShapeShifter::saveToFolder (const juce::File& folder)
{
    if (! folder.exists())
        folder.createDirectory();   // a failure shows as the file not opening below

    auto file = folder.getNonexistentChildFile ("quendle", ".qdl", true);
    file.create();

    juce::FileOutputStream out (file, 32768);

    if (out.openedOk())
    {
        out.writeText (getTriData(), false, false, nullptr);
        out.flush();
    }

    return file;
}

//==============================================================================
void ShapeShifter::paint (juce::Graphics& g)
{
    const auto& f = getFrame();
    const auto clip = g.getClipBounds().expanded (drawingMargin);

    // An opaque canvas of the editor's size replaces every pixel, so the black under it is never seen.
    const bool pictureCovers = ! previewMode && picture.isValid() && ! picture.hasAlphaChannel()
                            && picture.getBounds() == getLocalBounds();

    if (! pictureCovers)
        g.fillAll (juce::Colours::black);

    if (! previewMode && picture.isValid())
        drawPicture (g);

    // Shapes wholly outside the area being repainted change none of its pixels. Each shape is
    // filled under a clip of its own box: the renderer sizes its scan-line table by the clip, and
    // a box holding the whole shape gives the same table rows, so the same pixels, for far less work.
    for (size_t i = 0; i < f.triangles.size(); ++i)
    {
        const auto& t = f.triangles[i];
        const auto box = boxOf (t);

        if (! clip.intersects (box))
            continue;

        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (box.expanded (drawingMargin));
        const auto path = pathOf (t);
        g.setColour (previewMode ? f.colours[i] : f.colours[i].withAlpha (0.6f));
        g.strokePath (path, triangleStroke);
        g.fillPath (path);
    }

    if (previewMode)
        return;

    for (const auto& colourAndThickness : { std::make_pair (juce::Colours::black, 4.0f), std::make_pair (juce::Colours::white, 1.0f) })
    {
        const auto colour = colourAndThickness.first.withAlpha (0.6f);

        for (const auto& e : f.edges)
        {
            const auto box = boxOf (e);

            if (! clip.intersects (box))
                continue;

            const juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (box.expanded (drawingMargin));
            g.setColour (colour);
            const auto line = e.line.cast<float>();
            g.drawLine (line.start.x, line.start.y, line.end.x, line.end.y, colourAndThickness.second);
        }
    }
}

void ShapeShifter::drawPicture (juce::Graphics& g)
{
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();

    if (scale == 1.0f)
    {
        g.drawImageAt (picture, 0, 0);
        return;
    }

    // The copy holds exactly what drawing the picture at this scale puts on the screen, so
    // drawing it back at the inverse scale is a plain copy of the same pixels.
    if (! devicePicture.isValid() || devicePictureScale != scale)
    {
        devicePicture = juce::Image (picture.getFormat(),
                                     juce::roundToInt ((float) picture.getWidth() * scale),
                                     juce::roundToInt ((float) picture.getHeight() * scale), true);
        devicePictureScale = scale;
        juce::Graphics dg (devicePicture);
        dg.addTransform (juce::AffineTransform::scale (scale));
        dg.drawImageAt (picture, 0, 0);
    }

    g.drawImageTransformed (devicePicture, juce::AffineTransform::scale (1.0f / scale));
}

//==============================================================================
void ShapeShifter::nodeMoved (juce::Rectangle<int> oldBounds, juce::Rectangle<int> newBounds)
{
    // The two frames trade places, so their buffers are reused from one drag event to the next.
    std::swap (frame, previousFrame);
    computeFrame (frame, getVertices());

    auto dirty = oldBounds.getUnion (newBounds);

    if (previousFrame.valid)
        dirty = dirty.getUnion (changedArea (previousFrame, frame));
    else
        dirty = getLocalBounds();

    lastDirtyArea = dirty.expanded (drawingMargin).getIntersection (getLocalBounds());
    repaint (lastDirtyArea);
}

juce::Rectangle<int> ShapeShifter::changedArea (const Frame& before, const Frame& after) const
{
    juce::Rectangle<int> area;
    auto add = [&area] (juce::Rectangle<int> r) { area = area.isEmpty() ? r : area.getUnion (r); };

    // Edges: one colour per pass, so their order does not matter, only the set.
    auto sameLine = [] (const Edge& a, const Edge& b) { return a.line == b.line; };

    for (const auto& e : before.edges)
        if (std::none_of (after.edges.begin(), after.edges.end(), [&] (const Edge& o) { return sameLine (e, o); }))
            add (boxOf (e));

    for (const auto& e : after.edges)
        if (std::none_of (before.edges.begin(), before.edges.end(), [&] (const Edge& o) { return sameLine (e, o); }))
            add (boxOf (e));

    // Triangles: new, gone or recoloured ones change their box; one that stayed but now lies
    // on the other side of an overlapping neighbour changes where the two overlap.
    std::vector<int> oldIndexOfNew (after.triangles.size(), -1);

    for (size_t i = 0; i < after.triangles.size(); ++i)
        for (size_t k = 0; k < before.triangles.size(); ++k)
            if (after.triangles[i] == before.triangles[k] && after.colours[i] == before.colours[k])
            {
                oldIndexOfNew[i] = (int) k;
                break;
            }

    std::vector<bool> oldKept (before.triangles.size(), false);

    for (size_t i = 0; i < after.triangles.size(); ++i)
    {
        if (oldIndexOfNew[i] < 0)
            add (boxOf (after.triangles[i]));
        else
            oldKept[(size_t) oldIndexOfNew[i]] = true;
    }

    for (size_t k = 0; k < before.triangles.size(); ++k)
        if (! oldKept[k])
            add (boxOf (before.triangles[k]));

    for (size_t i = 0; i < after.triangles.size(); ++i)
    {
        if (oldIndexOfNew[i] < 0)
            continue;

        const auto boxI = boxOf (after.triangles[i]);

        for (size_t k = i + 1; k < after.triangles.size(); ++k)
        {
            if (oldIndexOfNew[k] < 0 || oldIndexOfNew[k] > oldIndexOfNew[i])
                continue;

            const auto overlap = boxI.expanded (1).getIntersection (boxOf (after.triangles[k]).expanded (1));

            if (! overlap.isEmpty())
                add (overlap);
        }
    }

    return area;
}
