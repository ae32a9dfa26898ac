#pragma once

#include <JuceHeader.h>

//==============================================================================
/** Finds a screen's widgets the way a player sees them: by caption, name or position. */
struct ComponentFinder
{
    /** The child at `index` in z-order, as type T (nullptr if it is not a T). */
    template <typename T>
    static T* child (juce::Component& parent, int index)
    {
        return dynamic_cast<T*> (parent.getChildComponent (index));
    }

    /** The first button among the children whose caption is `text`. */
    static juce::Button* button (juce::Component& parent, const juce::String& text)
    {
        for (auto* c : parent.getChildren())
            if (auto* b = dynamic_cast<juce::Button*> (c); b != nullptr && b->getButtonText() == text)
                return b;

        return nullptr;
    }

    /** All children of type T, in z-order. */
    template <typename T>
    static juce::Array<T*> all (juce::Component& parent)
    {
        juce::Array<T*> found;

        for (auto* c : parent.getChildren())
            if (auto* t = dynamic_cast<T*> (c))
                found.add (t);

        return found;
    }
};
