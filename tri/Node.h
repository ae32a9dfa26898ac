#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** One draggable vertex of the editor: a 16 by 16 ring whose centre is the vertex. */
class Node : public juce::Component
{
public:
    Node();
    ~Node() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The centre of the bounds in the parent's coordinates (integer division). */
    juce::Point<int> getVertex() const noexcept;

    void setMovable (bool shouldMove) noexcept     { movable = shouldMove; }
    bool isMovable() const noexcept                { return movable; }

private:
    juce::ComponentDragger dragger;
    juce::ComponentBoundsConstrainer constrainer;
    bool movable = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Node)
};
