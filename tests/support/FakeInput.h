/*
 * Builds left-button mouse events by hand and calls the component's mouseDown directly, so neither
 * a window nor hit testing takes part.
 */
#pragma once

#include <JuceHeader.h>

//==============================================================================
/** Mouse events for headless tests, delivered straight to a component. */
struct FakeInput
{
    static juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, bool dragged = false)
    {
        const auto now = juce::Time::getCurrentTime();
        // The press position and time equal the current ones, so the event describes a single
        // click that has not moved, whatever `dragged` says.
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position,
                                 juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &target, &target, now,
                                 position, now, 1, dragged);
    }

    static void press (juce::Component& target, juce::Point<float> position = {})
    {
        target.mouseDown (mouseEvent (target, position));
    }
};
