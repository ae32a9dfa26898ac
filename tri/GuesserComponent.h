#pragma once

#include "tri/ColouredTriangle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

/** Shows another player's creation: its triangles, opaque, on black. */
class GuesserComponent : public juce::Component
{
public:
    GuesserComponent();
    ~GuesserComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Replaces the picture with the Tri data, scaled to the current size; returns "" on success,
        otherwise the failure text (the list is then empty and no repaint is asked for).
    */
    juce::String loadTriData (juce::String triData);

    const std::vector<ColouredTriangle>& getTriangles() const noexcept   { return triangles; }

private:
    std::vector<ColouredTriangle> triangles;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuesserComponent)
};
