#include "tri/Node.h"

#include "tri/ShapeShifter.h"

//==============================================================================
Node::Node()
{
    constrainer.setMinimumOnscreenAmounts (getHeight(), getWidth(), getHeight(), getWidth());
}

Node::~Node() = default;

void Node::mouseDown (const juce::MouseEvent& e)
{
    if (movable)
        dragger.startDraggingComponent (this, e);
}

void Node::mouseDrag (const juce::MouseEvent& e)
{
    if (! movable)
        return;

    const auto before = getBounds();
    dragger.dragComponent (this, e, &constrainer);

    // The editor repaints only what the move changed; any other parent repaints whole.
    if (auto* editor = dynamic_cast<ShapeShifter*> (getParentComponent()))
        editor->nodeMoved (before, getBounds());
    else if (auto* parent = getParentComponent())
        parent->repaint();
}

void Node::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    g.setColour (juce::Colours::black);
    g.drawEllipse (2.0f, 2.0f, w - 4.0f, h - 4.0f, 4.0f);
    g.setColour (juce::Colours::white);
    g.drawEllipse (2.0f, 2.0f, w - 4.0f, h - 4.0f, 1.0f);
}

void Node::resized()
{
    // From the first size on, all of the node stays inside its parent while dragged.
    constrainer.setMinimumOnscreenAmounts (getHeight(), getWidth(), getHeight(), getWidth());
}

juce::Point<int> Node::getVertex() const noexcept
{
    return { getX() + getWidth() / 2, getY() + getHeight() / 2 };
}
