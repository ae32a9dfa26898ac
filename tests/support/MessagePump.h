#pragma once

#include <JuceHeader.h>

#include <functional>

//==============================================================================
/** Runs the JUCE message loop of a test until a condition holds. */
struct MessagePump
{
    /** Dispatches messages until `condition` is true or the time runs out; returns the condition. */
    static bool runUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Dispatches messages for a while (to let posted callbacks that should not come show up). */
    static void runFor (int milliseconds);
};
