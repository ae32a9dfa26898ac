#pragma once

#include "tri/Node.h"
#include "tri/core/QuickTriangulation.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <vector>

/** The creation editor: a picture with 49 draggable vertices whose triangulation is the creation. */
class ShapeShifter : public juce::Component
{
public:
    static constexpr int numNodes = 49;
    static constexpr int nodeSize = 16;

    ShapeShifter();
    ~ShapeShifter() override;

    /** Called after every switch between edit and preview mode, whatever caused it. */
    std::function<void()> onModeChanged;

    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

    /** Puts the free nodes (all but the four corners) at random places; the editor starts
        that way. A seeded source gives the same vertices every time. */
    void scatterNodes (juce::Random& random);

    /** Fits the picture (or, if invalid, the explanation picture) into the editor and blurs its colour source. */
    void setImage (juce::Image image);

    /** The creation's one-line Tri data. */
    juce::String getTriData();

    /** Writes the Tri data to a new file in the desktop's "quendle" folder. */
    void saveToFile();

    /** Writes the Tri data to a new "quendle.qdl", "quendle(2).qdl"... in the folder; returns the file. */
    juce::File saveToFolder (const juce::File& folder);

    //==============================================================================
    std::vector<Edge> findEdges() const;
    std::vector<Triangle> findTriangles (const std::vector<Edge>& edges) const;

    static juce::Point<int> getCentroid (const Triangle& triangle) noexcept;

    /** Half size, a 10 by 10 Gaussian of radius 5, back to full size. */
    static juce::Image makeColourSource (const juce::Image& picture);

    /** Pins glibc's allocation thresholds so the editor's per-frame path buffers stay in the
        process, while large blocks are returned as soon as they are freed; call once at
        start-up, before anything paints.
    */
    static void tuneAllocator();

    //==============================================================================
    /** Called by a node after it moved: repaints the area whose drawing changed. */
    void nodeMoved (juce::Rectangle<int> oldBounds, juce::Rectangle<int> newBounds);

    Node& getNode (int index) noexcept                       { return nodes[(size_t) index]; }
    bool isPreviewMode() const noexcept                      { return previewMode; }
    const juce::Image& getPicture() const noexcept           { return picture; }
    const juce::Image& getColourSource() const noexcept      { return colourSource; }

    /** The area the last node move asked to repaint. */
    juce::Rectangle<int> getLastDirtyArea() const noexcept   { return lastDirtyArea; }

private:
    //==============================================================================
    /** Edges, triangles and colours derived from one set of vertex positions. */
    struct Frame
    {
        Triangulation::Vertices vertices;
        std::vector<Edge> edges;
        std::vector<Triangle> triangles;
        std::vector<juce::Colour> colours;
        bool valid = false;
    };

    Triangulation::Vertices getVertices() const;
    const Frame& getFrame();
    void computeFrame (Frame& frame, const Triangulation::Vertices& vertices);
    juce::Colour colourAt (const Triangle& t) const;
    juce::Rectangle<int> changedArea (const Frame& before, const Frame& after) const;
    void drawPicture (juce::Graphics& g);

    std::array<Node, numNodes> nodes;
    juce::Image picture;
    juce::Image colourSource;
    bool previewMode = false;

    // The picture as the screen's pixels show it at a display scale other than 1, made once per
    // picture and scale: resampling it is most of a frame's work on a high-resolution screen.
    juce::Image devicePicture;
    float devicePictureScale = 0.0f;

    // Derived data is recomputed whenever a vertex differs, so it always equals a fresh run.
    QuickTriangulation triangulation;
    Frame frame, previousFrame;
    juce::Rectangle<int> lastDirtyArea;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShapeShifter)
};
