/*
 * Tests the node editor, the viewer that loads its saved text, and the segment crossing test
 * beneath the triangulation. Most editor tests start from a 640 by 480 editor with seeded nodes,
 * set a picture, move nodes or press space for the preview, then compare pixels or text. Painting
 * is checked against a deliberately simple drawing of the same scene, and partial repaints against
 * full ones. The editor's text is also loaded into the viewer, which ties the two components to
 * one format. Expected coordinates assume 16-pixel nodes whose vertex is the centre.
 */
#include "tri/GuesserComponent.h"
#include "tri/ShapeShifter.h"
#include "tri/core/Triangulation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

namespace
{
    juce::Image solidPicture (int w, int h, juce::Colour colour)
    {
        juce::Image image (juce::Image::RGB, w, h, false);
        juce::Graphics g (image);
        g.fillAll (colour);
        return image;
    }

    // 640 x 480 running from one colour at the top left to another at the bottom right.
    juce::Image gradientPicture (juce::Colour from, juce::Colour to, bool radial)
    {
        juce::Image image (juce::Image::RGB, 640, 480, false);
        juce::Graphics g (image);
        // For a radial gradient the first point is the centre and the second sets the radius, here
        // the 800-pixel diagonal, so the second colour is reached only at the far corner.
        g.setGradientFill (juce::ColourGradient (from, 0, 0, to, 640, 480, radial));
        g.fillAll();
        return image;
    }

    /** An editor of the screen's size whose free nodes lie where the seed puts them. */
    struct Editor
    {
        ShapeShifter editor;

        // Tests that give no seed all start from the same layout, so a failure can be repeated.
        explicit Editor (juce::int64 seed = 1)
        {
            editor.setBounds (0, 0, 640, 480);
            juce::Random random (seed);
            editor.scatterNodes (random);
        }
    };

    // Compares channel by channel and ignores alpha. A difference equal to the tolerance still
    // counts as near.
    bool near (juce::Colour a, juce::Colour b, int tolerance = 3)
    {
        return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
            && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
    }

    // Returns the largest difference found in any one colour channel and sets differing to the
    // number of pixels, not channels, that differ. For (10, 20, 30) against (12, 20, 25) the
    // result is 5 and one pixel is counted. The loops follow the size of a, so b should be the
    // same size; alpha is not compared.
    int maxChannelDifference (const juce::Image& a, const juce::Image& b, int& differing)
    {
        int worst = 0;
        differing = 0;

        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
            {
                const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
                const int d = std::max ({ std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                                          std::abs (p.getBlue() - q.getBlue()) });
                worst = std::max (worst, d);
                differing += d > 0 ? 1 : 0;
            }

        return worst;
    }
}

//==============================================================================
TEST (ShapeShifter, NodesStartInPlace)
{
    Editor e;

    // The corners are numbered top left, bottom left, top right, bottom right. A node is 16 pixels
    // wide, so the far positions are 640 - 16 = 624 and 480 - 16 = 464.
    EXPECT_EQ (e.editor.getNode (0).getBounds(), juce::Rectangle<int> (0, 0, 16, 16));
    EXPECT_EQ (e.editor.getNode (1).getBounds(), juce::Rectangle<int> (0, 464, 16, 16));
    EXPECT_EQ (e.editor.getNode (2).getBounds(), juce::Rectangle<int> (624, 0, 16, 16));
    EXPECT_EQ (e.editor.getNode (3).getBounds(), juce::Rectangle<int> (624, 464, 16, 16));
    // The vertex is the middle of the node's box: 0 + 16 / 2 = 8 both ways. The mesh therefore
    // begins 8 pixels in from the editor's edge.
    EXPECT_EQ (e.editor.getNode (0).getVertex(), juce::Point<int> (8, 8));

    for (int i = 0; i < ShapeShifter::numNodes; ++i)
    {
        const auto b = e.editor.getNode (i).getBounds();
        EXPECT_EQ (e.editor.getNode (i).isMovable(), i >= 4);
        EXPECT_TRUE (b.getX() >= 0 && b.getX() <= 624 && b.getY() >= 0 && b.getY() <= 464);
        // The child index must equal the node number. It also sets the stacking, with higher
        // numbers in front, and the plain drawing further down paints its rings in the same order.
        EXPECT_EQ (e.editor.getIndexOfChildComponent (&e.editor.getNode (i)), i);
    }
}

TEST (ShapeShifter, ASeededScatterRepeatsItsVertices)
{
    auto vertices = [] (ShapeShifter& editor)
    {
        juce::Array<juce::Point<int>> v;
        for (int i = 0; i < ShapeShifter::numNodes; ++i)
            v.add (editor.getNode (i).getVertex());
        return v;
    };

    Editor a (5), b (5), c (6);
    EXPECT_EQ (vertices (a.editor), vertices (b.editor));
    // Without this, a scatter that ignored its seed would pass the equality check above.
    EXPECT_NE (vertices (a.editor), vertices (c.editor));
    EXPECT_EQ (a.editor.getTriData(), b.editor.getTriData());
    EXPECT_EQ (a.editor.getNode (0).getBounds(), juce::Rectangle<int> (0, 0, 16, 16));   // the corners stay
}

TEST (ShapeShifter, FitsPicturesCentred)
{
    Editor e;
    const auto red = juce::Colour (200, 0, 0);

    // 1280 x 480 becomes 640 x 240 from y = 120 to 360.
    e.editor.setImage (solidPicture (1280, 480, red));
    const auto& wide = e.editor.getPicture();
    ASSERT_EQ (wide.getBounds(), juce::Rectangle<int> (0, 0, 640, 480));
    // The scale is the smaller of 640 / 1280 and 480 / 480, so 0.5, and the 240 rows left start at
    // (480 - 240) / 2 = 120. The samples lie just to either side of the band's edges and leave the
    // edge rows themselves unchecked.
    EXPECT_EQ (wide.getPixelAt (320, 119), juce::Colours::black);
    EXPECT_EQ (wide.getPixelAt (320, 121), red);
    EXPECT_EQ (wide.getPixelAt (0, 358), red);
    EXPECT_EQ (wide.getPixelAt (320, 361), juce::Colours::black);

    // 320 x 240 is scaled up to fill everything.
    e.editor.setImage (solidPicture (320, 240, red));
    // (bilinear scaling darkens the outermost pixels a little)
    EXPECT_TRUE (near (e.editor.getPicture().getPixelAt (0, 0), red));
    EXPECT_TRUE (near (e.editor.getPicture().getPixelAt (639, 479), red));
    EXPECT_EQ (e.editor.getPicture().getPixelAt (320, 240), red);

    // 640 x 480 is used pixel for pixel.
    juce::Image exact (juce::Image::RGB, 640, 480, false);
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 5)
            exact.setPixelAt (x, y, juce::Colour ((juce::uint8) x, (juce::uint8) y, (juce::uint8) (x ^ y)));
    e.editor.setImage (exact);
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 640; x += 5)
            ASSERT_EQ (e.editor.getPicture().getPixelAt (x, y), exact.getPixelAt (x, y)) << x << "," << y;

    EXPECT_TRUE (e.editor.getColourSource().isValid());
    EXPECT_TRUE (e.editor.getWantsKeyboardFocus());
}

TEST (ShapeShifter, ThePictureFitsTheSameEveryTime)
{
    // 500 by 500 fits as 480 wide: its last column is covered only in part, where JUCE's own
    // rescaling would blend it with whatever memory the new image happened to get.
    // As in the program, images of this size come from the heap, not fresh pages.
    ShapeShifter::tuneAllocator();
    const auto picture = solidPicture (500, 500, juce::Colours::white);
    Editor first;
    first.editor.setImage (picture);

    for (int round = 0; round < 8; ++round)
    {
        // Leave used memory behind for the next images to be made from.
        {
            // Has the size and format that a fitted 500 by 500 picture needs, which makes its
            // freed block a likely one to be reused. The fill value changes every round, from 64
            // up to 176, so leftover memory that leaked into a picture would not look the same
            // twice. The enclosing block frees it before the next editor is made.
            juce::Image litter (juce::Image::RGB, 480, 480, false);
            juce::Image::BitmapData bits (litter, juce::Image::BitmapData::writeOnly);
            for (int y = 0; y < 480; ++y)
                std::memset (bits.getLinePointer (y), 0x40 + round * 16, (size_t) bits.lineStride);
        }

        Editor again;
        again.editor.setImage (picture);
        int differing = 0;
        // The first editor's pictures were made before any litter, so they serve as the reference
        // in every round.
        EXPECT_EQ (maxChannelDifference (first.editor.getPicture(), again.editor.getPicture(), differing), 0) << round;
        EXPECT_EQ (maxChannelDifference (first.editor.getColourSource(), again.editor.getColourSource(), differing), 0) << round;
    }
}

TEST (ShapeShifter, WithoutSizeThePictureWaitsForTheLayout)
{
    // Uses the bare component because the Editor helper would already have given it a size.
    ShapeShifter editor;
    editor.setImage (solidPicture (1280, 480, juce::Colours::red));
    EXPECT_FALSE (editor.getColourSource().isValid());

    // Giving the editor its size must be enough to fit the stored picture; setImage isn't called
    // again.
    editor.setBounds (0, 0, 640, 480);
    EXPECT_EQ (editor.getPicture().getWidth(), 640);
    EXPECT_EQ (editor.getPicture().getPixelAt (320, 240), juce::Colours::red);
    EXPECT_EQ (editor.getPicture().getPixelAt (320, 10), juce::Colours::black);
}

TEST (ShapeShifter, KeysWithoutModifiersOnly)
{
    Editor e;
    const auto space = [] (juce::ModifierKeys m) { return juce::KeyPress (32, m, ' '); };

    // A modifier makes the editor decline the key, so the press stays available to others. The
    // last case is a key that is declined even without a modifier, and none of the four may switch
    // the preview on.
    EXPECT_FALSE (e.editor.keyPressed (space (juce::ModifierKeys::shiftModifier)));
    EXPECT_FALSE (e.editor.keyPressed (juce::KeyPress (83, juce::ModifierKeys::ctrlModifier, 's')));
    EXPECT_FALSE (e.editor.keyPressed (juce::KeyPress (83, juce::ModifierKeys::altModifier, 's')));
    EXPECT_FALSE (e.editor.keyPressed (juce::KeyPress (65, {}, 'a')));
    EXPECT_FALSE (e.editor.isPreviewMode());

    // Space toggles, so the same key turns the preview on here and off again below. The nodes are
    // hidden in preview and must all come back.
    EXPECT_TRUE (e.editor.keyPressed (space ({})));
    EXPECT_TRUE (e.editor.isPreviewMode());
    for (int i = 0; i < ShapeShifter::numNodes; ++i)
        EXPECT_FALSE (e.editor.getNode (i).isVisible());

    EXPECT_TRUE (e.editor.keyPressed (space ({})));
    EXPECT_FALSE (e.editor.isPreviewMode());
    for (int i = 0; i < ShapeShifter::numNodes; ++i)
        EXPECT_TRUE (e.editor.getNode (i).isVisible());
}

//==============================================================================
TEST (ShapeShifter, DraggingStopsInsideAndCornersStay)
{
    Editor e;
    auto& corner = e.editor.getNode (0);
    auto& free = e.editor.getNode (10);
    // A known starting place, so the result of the drag doesn't depend on the scatter.
    free.setTopLeftPosition (300, 200);

    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    // Positions are relative to the component c, and down is where the button was pressed.
    // Pressing at (8, 8) takes a node by its middle.
    auto event = [&] (juce::Component& c, juce::Point<float> pos, juce::Point<float> down)
    {
        return juce::MouseEvent (mouse, pos, juce::ModifierKeys::leftButtonModifier, 1.0f, 0, 0, 0, 0,
                                 &c, &c, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, false);
    };

    corner.mouseDown (event (corner, { 8, 8 }, { 8, 8 }));
    corner.mouseDrag (event (corner, { 200, 200 }, { 8, 8 }));
    EXPECT_EQ (corner.getPosition(), juce::Point<int> (0, 0));

    free.mouseDown (event (free, { 8, 8 }, { 8, 8 }));
    free.mouseDrag (event (free, { 5000, -3000 }, { 8, 8 }));
    // The drag asks for x = 300 + 5000 - 8 = 5292 and y = 200 - 3000 - 8 = -2808. Each is limited
    // on its own, to 624 and 0, so the node ends in the top right corner, fully inside the editor.
    EXPECT_EQ (free.getBounds(), juce::Rectangle<int> (624, 0, 16, 16));
    EXPECT_FALSE (e.editor.getLastDirtyArea().isEmpty());
}

//==============================================================================
TEST (ShapeShifter, TriDataIsStableAndMatchesTheReference)
{
    Editor e;
    // With one colour everywhere, the colour expected of a triangle doesn't depend on where the
    // nodes lie.
    e.editor.setImage (solidPicture (640, 480, juce::Colour (12, 34, 56)));

    const auto first = e.editor.getTriData();
    EXPECT_EQ (first, e.editor.getTriData());
    EXPECT_TRUE (first.startsWith ("[1, ["));
    EXPECT_FALSE (first.containsAnyOf ("\r\n"));

    // The drawing path uses the fast triangulation; the members give the reference's.
    const auto edges = e.editor.findEdges();
    const auto triangles = e.editor.findTriangles (edges);
    GuesserComponent viewer;
    viewer.setBounds (0, 0, 640, 480);
    ASSERT_EQ (viewer.loadTriData (first), juce::String());
    ASSERT_EQ (viewer.getTriangles().size(), triangles.size());
    // Two empty lists would also have equal sizes, so a real mesh is required.
    EXPECT_GT (triangles.size(), 40u);

    // Blurring darkens a solid picture only near its border. The nodes are random, so check every
    // triangle whose centroid lies well inside rather than one that may touch the border.
    const juce::Colour solid (12, 34, 56);
    const juce::Rectangle<int> well (40, 40, 560, 400);
    const auto& source = e.editor.getColourSource();
    // First makes sure the blurred source still has the solid colour at the corners of the inner
    // rectangle. Its right and bottom limits, 600 and 440, are exclusive, hence 599 and 439. If
    // the blur reached further in, this would fail here and not in the triangle loop.
    for (auto p : { juce::Point<int> (40, 40), { 599, 40 }, { 40, 439 }, { 599, 439 } })
        ASSERT_TRUE (near (source.getPixelAt (p.x, p.y), solid)) << p.x << ", " << p.y;

    int inside = 0;

    for (const auto& t : viewer.getTriangles())
    {
        // The saved text holds fractions, and reading them back can move a coordinate by a pixel,
        // so the rectangle is taken in by one more pixel on each side.
        if (well.reduced (1).contains ((t.x0 + t.x1 + t.x2) / 3, (t.y0 + t.y1 + t.y2) / 3))
        {
            ++inside;
            EXPECT_TRUE (near (t.colour, solid)) << t.x0 << "," << t.y0 << " " << t.x1 << "," << t.y1 << " " << t.x2 << "," << t.y2;
        }
    }

    // If no centroid fell inside, the loop would have checked nothing and still passed.
    EXPECT_GT (inside, 0);
}

TEST (ShapeShifter, SavingTwiceMakesTwoFiles)
{
    Editor e;
    // Only picks an unused name; nothing is created yet. The first save therefore has to make this
    // folder and the one inside it.
    const auto folder = juce::File::createTempFile ("quendle-test");
    const auto quendle = folder.getChildFile ("quendle");

    const auto a = e.editor.saveToFolder (quendle);
    const auto b = e.editor.saveToFolder (quendle);

    EXPECT_EQ (a.getFileName(), "quendle.qdl");
    // An existing file is never overwritten: the second save takes a number, starting at 2.
    EXPECT_EQ (b.getFileName(), "quendle(2).qdl");
    EXPECT_EQ (a.loadFileAsString(), e.editor.getTriData());
    EXPECT_EQ (b.loadFileAsString(), a.loadFileAsString());
    // Bytes on disk equal characters in the text, which holds only if it is plain ASCII written
    // without a byte order mark or changed line endings.
    EXPECT_EQ (a.getSize(), (juce::int64) e.editor.getTriData().length());
    folder.deleteRecursively();
}

//==============================================================================
TEST (ShapeShifter, PreviewPixels)
{
    Editor e;
    e.editor.setImage (solidPicture (640, 480, juce::Colour (90, 160, 30)));
    // In preview the nodes are hidden and no outlines are drawn, so the pixels read below belong
    // to the triangles or the background.
    e.editor.keyPressed (juce::KeyPress (32));

    // Keep the free nodes clear of the right-hand band so it stays outside every triangle.
    for (int i = 4; i < ShapeShifter::numNodes; ++i)
        e.editor.getNode (i).setTopLeftPosition (100 + (i * 37) % 400, 60 + (i * 53) % 360);
    e.editor.getNode (2).setTopLeftPosition (624, 0);

    const auto snapshot = e.editor.createComponentSnapshot (e.editor.getLocalBounds());

    // Outside the corners' rectangle everything is black.
    EXPECT_EQ (snapshot.getPixelAt (2, 2), juce::Colours::black);
    EXPECT_EQ (snapshot.getPixelAt (637, 477), juce::Colours::black);

    const auto edges = e.editor.findEdges();
    for (const auto& t : e.editor.findTriangles (edges))
    {
        const auto c = ShapeShifter::getCentroid (t);
        // A triangle is filled with the source colour found at its centroid, so the painted pixel
        // there must match the source at the same place.
        EXPECT_TRUE (near (snapshot.getPixelAt (c.x, c.y), e.editor.getColourSource().getPixelAt (c.x, c.y), 2));
    }
}

TEST (ShapeShifter, PartialRepaintEqualsFullPaint)
{
    Editor e;
    const auto picture = gradientPicture (juce::Colours::orange, juce::Colours::blue, false);
    e.editor.setImage (picture);

    std::mt19937 rng (7);
    const auto mouse = juce::Desktop::getInstance().getMainMouseSource();

    for (bool preview : { false, true })
    {
        if (preview != e.editor.isPreviewMode())
            e.editor.keyPressed (juce::KeyPress (32));

        // This canvas is carried through all 30 steps and only patched. Pixels that one step
        // forgets to repaint stay wrong, so a later comparison can still catch them.
        auto canvas = e.editor.createComponentSnapshot (e.editor.getLocalBounds());

        for (int step = 0; step < 30; ++step)
        {
            // The remainder runs from 0 to 44, giving nodes 4 to 48. The corners are left out
            // because they don't move.
            auto& node = e.editor.getNode (4 + (int) (rng() % 45));
            const juce::Point<float> down (8, 8);
            // Each coordinate lies between -22 and 38. With the button pressed at 8, a drag moves
            // the node by -30 to 30 pixels each way.
            const juce::Point<float> to ((float) (int) (rng() % 61) - 22, (float) (int) (rng() % 61) - 22);
            auto ev = [&] (juce::Point<float> p)
            {
                return juce::MouseEvent (mouse, p, juce::ModifierKeys::leftButtonModifier, 1.0f, 0, 0, 0, 0,
                                         &node, &node, juce::Time::getCurrentTime(), down, juce::Time::getCurrentTime(), 1, false);
            };

            // In preview the nodes are hidden; a move from code still changes the picture.
            if (preview)
            {
                const auto before = node.getBounds();
                // A move from code doesn't pass through the drag handling, so the limits that keep
                // the node inside are applied here.
                node.setTopLeftPosition (juce::jlimit (0, 624, node.getX() + (int) to.x), juce::jlimit (0, 464, node.getY() + (int) to.y));
                // The editor needs both boxes, since the old place and the new one have to be
                // repainted. That is why the bounds are copied before the move.
                e.editor.nodeMoved (before, node.getBounds());
            }
            else
            {
                node.mouseDown (ev (down));
                node.mouseDrag (ev (to));
            }

            const auto dirty = e.editor.getLastDirtyArea();
            {
                juce::Graphics g (canvas);
                // Paints only inside the area the editor reported. Anything that changed outside
                // it keeps its old pixels and shows up against the full paint.
                g.reduceClipRegion (dirty);
                e.editor.paintEntireComponent (g, false);
            }

            const auto full = e.editor.createComponentSnapshot (e.editor.getLocalBounds());
            int differing = 0;
            const int worst = maxChannelDifference (canvas, full, differing);
            ASSERT_LE (worst, 3) << "step " << step << " preview " << preview << " differing " << differing;
            // Reporting the whole editor as dirty would make the comparison pass trivially, so the
            // area must be smaller than that.
            EXPECT_LT (dirty.getWidth() * dirty.getHeight(), 640 * 480);
        }
    }
}

namespace
{
    // The editor's picture drawn the plain way: every shape stroked and filled over the whole
    // canvas, each ring stroked, with the reference triangulation; at a display scale, into an
    // image that many times larger, as a window paints.
    juce::Image plainDrawing (ShapeShifter& editor, int scale = 1)
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth() * scale, editor.getHeight() * scale, true);
        juce::Graphics g (image);
        // Scales everything drawn afterwards, so the code below can keep to the editor's own
        // coordinates.
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        g.fillAll (juce::Colours::black);

        const auto edges = editor.findEdges();
        const auto triangles = editor.findTriangles (edges);
        const bool preview = editor.isPreviewMode();

        if (! preview && editor.getPicture().isValid())
            g.drawImageAt (editor.getPicture(), 0, 0);

        for (const auto& t : triangles)
        {
            juce::Path path;
            path.addTriangle ((float) t.x0, (float) t.y0, (float) t.x1, (float) t.y1, (float) t.x2, (float) t.y2);
            const auto c = ShapeShifter::getCentroid (t);
            const auto colour = editor.getColourSource().getPixelAt (c.x, c.y);
            g.setColour (preview ? colour : colour.withAlpha (0.6f));
            // The stroke is centred on the edge and the fill comes after it, so at 60 percent
            // opacity the inner half of the outline is covered twice. Filling first, or drawing
            // both as one shape, would give other pixels there.
            g.strokePath (path, juce::PathStrokeType (1.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::butt));
            g.fillPath (path);
        }

        if (preview)
            return image;

        // All the black lines are drawn before the first white one, so no white line is covered by
        // the black of a neighbour.
        for (const auto& [colour, thickness] : { std::make_pair (juce::Colours::black, 4.0f), std::make_pair (juce::Colours::white, 1.0f) })
        {
            g.setColour (colour.withAlpha (0.6f));

            for (const auto& e : edges)
                g.drawLine ((float) e.line.start.x, (float) e.line.start.y, (float) e.line.end.x, (float) e.line.end.y, thickness);
        }

        for (int i = 0; i < ShapeShifter::numNodes; ++i)
        {
            const auto b = editor.getNode (i).getBounds().toFloat();
            g.setColour (juce::Colours::black);
            // Insetting by 2 leaves a 12-pixel circle in the 16-pixel box, and half of the 4-pixel
            // stroke brings the ring exactly out to the box's edge.
            g.drawEllipse (b.getX() + 2.0f, b.getY() + 2.0f, b.getWidth() - 4.0f, b.getHeight() - 4.0f, 4.0f);
            g.setColour (juce::Colours::white);
            g.drawEllipse (b.getX() + 2.0f, b.getY() + 2.0f, b.getWidth() - 4.0f, b.getHeight() - 4.0f, 1.0f);
        }

        return image;
    }

    // What the editor puts on a screen of the given display scale.
    juce::Image paintedAt (ShapeShifter& editor, int scale)
    {
        juce::Image image (juce::Image::ARGB, editor.getWidth() * scale, editor.getHeight() * scale, true);
        juce::Graphics g (image);
        g.addTransform (juce::AffineTransform::scale ((float) scale));
        editor.paintEntireComponent (g, false);
        return image;
    }
}

TEST (ShapeShifter, PaintsWhatThePlainDrawingPaints)
{
    std::mt19937 rng (11);

    for (const bool borderCrowd : { false, true })
    {
        Editor e;
        const auto picture = gradientPicture (juce::Colours::cyan, juce::Colours::darkred, true);
        e.editor.setImage (picture);

        // Nodes pushed against the borders give flat edges, overlapping collinear edges and gaps.
        if (borderCrowd)
            for (int i = 4; i < ShapeShifter::numNodes; i += 3)
                e.editor.getNode (i).setTopLeftPosition ((i % 2) ? 0 : (int) (rng() % 624), (i % 2) ? (int) (rng() % 464) : 464);

        for (const bool preview : { false, true })
        {
            if (preview != e.editor.isPreviewMode())
                e.editor.keyPressed (juce::KeyPress (32));

            const auto painted = e.editor.createComponentSnapshot (e.editor.getLocalBounds());
            const auto plain = plainDrawing (e.editor);
            int differing = 0;
            const int worst = maxChannelDifference (painted, plain, differing);
            // Clipping each shape to its own box leaves the renderer's work per pixel unchanged.
            EXPECT_EQ (worst, 0) << "preview " << preview << " border " << borderCrowd << " differing " << differing;

            // On a high-resolution screen the picture comes from a copy made at the screen's
            // pixels; twice, so that the second paint uses the copy the first one made.
            for (int round = 0; round < 2; ++round)
            {
                const int worstAtTwo = maxChannelDifference (paintedAt (e.editor, 2), plainDrawing (e.editor, 2), differing);
                EXPECT_EQ (worstAtTwo, 0) << "scale 2, preview " << preview << " border " << borderCrowd
                                          << " round " << round << " differing " << differing;
            }
        }
    }
}

TEST (ShapeShifter, AtScaleTwoPaintsTheScaleOnePictureScaled)
{
    Editor e;
    e.editor.setImage (gradientPicture (juce::Colours::cyan, juce::Colours::darkred, true));
    const auto edges = e.editor.findEdges();
    const auto triangles = e.editor.findTriangles (edges);

    for (const bool preview : { false, true })
    {
        if (preview != e.editor.isPreviewMode())
            e.editor.keyPressed (juce::KeyPress (32));

        const auto one = paintedAt (e.editor, 1);
        const auto two = paintedAt (e.editor, 2);
        ASSERT_EQ (two.getBounds(), juce::Rectangle<int> (0, 0, 1280, 960));

        // Inside each triangle, away from every outline, both show the same colour: exactly the
        // triangle's own in preview, the picture under it in edit mode (its upscaling may differ
        // by a step of rounding).
        int checked = 0;

        for (const auto& t : triangles)
        {
            const auto c = ShapeShifter::getCentroid (t);
            const auto here = one.getPixelAt (c.x, c.y);
            // Looks at the 7 by 7 pixels around the centroid and stops at the first that differs.
            // Thin triangles, whose outline comes that close, are skipped. The preview demands an
            // exact match; edit mode allows 6 because the gradient shows through.
            bool flat = true;

            for (int dy = -3; dy <= 3 && flat; ++dy)
                for (int dx = -3; dx <= 3 && flat; ++dx)
                    flat = near (one.getPixelAt (c.x + dx, c.y + dy), here, preview ? 0 : 6);

            if (! flat)
                continue;

            ++checked;

            // Pixel (x, y) at single size covers 2x to 2x + 1 both ways, so (100, 50) becomes the
            // block from (200, 100) to (201, 101). Two opposite pixels of that block are checked.
            for (const auto p : { juce::Point<int> (2 * c.x, 2 * c.y), { 2 * c.x + 1, 2 * c.y + 1 } })
                EXPECT_TRUE (near (two.getPixelAt (p.x, p.y), here, preview ? 0 : 3))
                    << "preview " << preview << " at " << c.x << "," << c.y << ": "
                    << two.getPixelAt (p.x, p.y).toDisplayString (false) << " against " << here.toDisplayString (false);
        }

        // Skipping is allowed for a minority; if most triangles were skipped, the check above
        // would prove little.
        EXPECT_GT (checked, (int) triangles.size() / 2) << "preview " << preview;

        // Everywhere: each 2 by 2 block of the scale-2 picture averages to the scale-1 pixel,
        // except along outlines, which anti-aliasing draws at each scale's own pixels.
        int far = 0;
        long long total = 0;

        for (int y = 0; y < 480; ++y)
            for (int x = 0; x < 640; ++x)
            {
                const auto a = one.getPixelAt (x, y);
                int sum[3] = {};

                for (const auto p : { juce::Point<int> (2 * x, 2 * y), { 2 * x + 1, 2 * y }, { 2 * x, 2 * y + 1 }, { 2 * x + 1, 2 * y + 1 } })
                {
                    const auto b = two.getPixelAt (p.x, p.y);
                    sum[0] += b.getRed();  sum[1] += b.getGreen();  sum[2] += b.getBlue();
                }

                // The division drops the remainder: 10, 10, 11 and 12 add up to 43 and average 10.
                // Differences below one step are lost, which the limits below leave room for.
                const int d = std::max ({ std::abs (sum[0] / 4 - a.getRed()), std::abs (sum[1] / 4 - a.getGreen()),
                                          std::abs (sum[2] / 4 - a.getBlue()) });
                total += d;
                far += d > 40 ? 1 : 0;
            }

        // Two limits, since either alone could hide a fault: the mean catches a slight shift
        // across the 307200 pixels, the count a few pixels that are far off.
        EXPECT_LT ((double) total / (640.0 * 480.0), 1.0) << "preview " << preview;
        EXPECT_LT (far, 500) << "preview " << preview;
    }
}

//==============================================================================
TEST (GuesserComponent, LoadsScalesAndFails)
{
    GuesserComponent viewer;
    viewer.setBounds (0, 0, 640, 480);

    // The first number is the format version. The stray 5 isn't a triangle and is passed over. A
    // triangle is six coordinates as fractions of the viewer's size, then red, green and blue: 0.5
    // gives 320 across and 240 down. An empty string means success.
    EXPECT_EQ (viewer.loadTriData ("[1, 5, [0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 1, 2, 3]]"), juce::String());
    ASSERT_EQ (viewer.getTriangles().size(), 1u);
    EXPECT_EQ (viewer.getTriangles()[0].x0, 320);
    EXPECT_EQ (viewer.getTriangles()[0].y2, 240);
    EXPECT_EQ (viewer.getTriangles()[0].colour, juce::Colour (1, 2, 3));

    EXPECT_EQ (viewer.loadTriData ("hello"), "Error parsing data");
    // A failed load also drops the triangles of the previous one, so old data isn't shown beside
    // an error.
    EXPECT_TRUE (viewer.getTriangles().empty());
    EXPECT_EQ (viewer.loadTriData ("[2]"), "Data is too old to load");
    EXPECT_EQ (viewer.loadTriData (""), "Error parsing data");

    // Fixed at load: a later resize does not rescale.
    viewer.loadTriData ("[1, [1, 1, 0, 0, 1, 0, 9, 9, 9]]");
    viewer.setSize (100, 100);
    // The fraction 1 became 640 when it was loaded at that width, and it stays 640 in a viewer now
    // 100 wide.
    EXPECT_EQ (viewer.getTriangles()[0].x0, 640);
}

TEST (GuesserComponent, DrawsLaterTrianglesOnTopAndSurvivesHugeCoordinates)
{
    GuesserComponent viewer;
    viewer.setBounds (0, 0, 640, 480);
    // The first triangle has coordinates far beyond what an int can hold and must neither break
    // loading nor stop the other two from being drawn. Red covers the half towards the top left,
    // blue the half towards the top right, and they overlap in the upper middle.
    viewer.loadTriData ("[1, [100000, -5000, 1e30, 3, -1e300, 0.5, 0, 255, 0],"
                        " [0, 0, 1, 0, 0, 1, 255, 0, 0], [0, 0, 1, 0, 1, 1, 0, 0, 255]]");
    const auto snapshot = viewer.createComponentSnapshot (viewer.getLocalBounds());

    EXPECT_EQ (snapshot.getPixelAt (600, 20), juce::Colour (0, 0, 255));
    // Lies in the red half alone: 20 / 640 + 400 / 480 is about 0.86, below 1, while blue would
    // need y / 480 to be no more than x / 640.
    EXPECT_EQ (snapshot.getPixelAt (20, 400), juce::Colour (255, 0, 0));
    EXPECT_EQ (snapshot.getPixelAt (200, 100), juce::Colour (0, 0, 255));   // overlap: the later one

    viewer.loadTriData ("");
    EXPECT_EQ (viewer.createComponentSnapshot (viewer.getLocalBounds()).getPixelAt (320, 240), juce::Colours::black);
}

TEST (GuesserComponent, MatchesTheEditorsPreview)
{
    Editor e;
    const auto picture = gradientPicture (juce::Colours::yellow, juce::Colours::purple, true);
    e.editor.setImage (picture);
    // The viewer draws plain triangles without a picture, lines or nodes, so the editor has to be
    // in preview for the two to be comparable.
    e.editor.keyPressed (juce::KeyPress (32));

    GuesserComponent viewer;
    viewer.setBounds (0, 0, 640, 480);
    ASSERT_EQ (viewer.loadTriData (e.editor.getTriData()), juce::String());

    const auto a = e.editor.createComponentSnapshot (e.editor.getLocalBounds());
    const auto b = viewer.createComponentSnapshot (viewer.getLocalBounds());
    int differing = 0;
    maxChannelDifference (a, b, differing);

    // Only the rows that reading moves by one pixel may differ.
    EXPECT_LT (differing, 640 * 7 * 3);
}

//==============================================================================
TEST (Triangulation, CrossingTestAgreesWithJuce)
{
    std::mt19937 rng (99);
    // The small range makes shared points, parallel lines and segments of no length common; the
    // wide one covers the size of the editor. The loop below alternates between them.
    std::uniform_int_distribution<int> coordinate (0, 40), wide (0, 640);
    int meeting = 0;

    for (int i = 0; i < 200000; ++i)
    {
        auto& d = (i % 2) ? coordinate : wide;
        const juce::Line<float> a ((float) d (rng), (float) d (rng), (float) d (rng), (float) d (rng));
        juce::Line<float> b ((float) d (rng), (float) d (rng), (float) d (rng), (float) d (rng));

        if (i % 5 == 0)
            b.setStart (a.getEnd());
        if (i % 7 == 0)
            b.setEnd (a.getStart() + (a.getEnd() - a.getStart()) * 2.0f);

        const TriLine<float> ta { { a.getStartX(), a.getStartY() }, { a.getEndX(), a.getEndY() } };
        const TriLine<float> tb { { b.getStartX(), b.getStartY() }, { b.getEndX(), b.getEndY() } };
        const bool juceMeets = a.intersects (b);
        // The result must equal JUCE's in every case, touching and collinear ones included. The
        // message gives the index, which with the fixed seed leads back to the pair.
        ASSERT_EQ (Triangulation::segmentsMeet (ta, tb), juceMeets) << i;
        meeting += juceMeets ? 1 : 0;
    }

    // Makes sure the agreement covers plenty of pairs that do meet, and not just pairs that miss
    // each other.
    EXPECT_GT (meeting, 20000);
}
