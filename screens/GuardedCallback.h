#pragma once

#include <JuceHeader.h>

//==============================================================================
/** Answer callbacks for screens: they call a member of the screen only while the
    screen still exists, since an answer can arrive after its requester is gone. */
struct GuardedCallback
{
    template <typename Target, typename Method>
    static auto to (Target* target, Method method)
    {
        return [safe = juce::Component::SafePointer<Target> (target), method] (auto value)
        {
            if (auto* t = safe.getComponent())
                (t->*method) (std::move (value));
        };
    }
};
