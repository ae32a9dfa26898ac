#pragma once

#include <JuceHeader.h>

#include <functional>

//==============================================================================
/** Runs the JUCE message loop of a test until a condition holds. */
struct MessagePump
{
    /** Dispatches messages until `condition` is true or the time runs out; returns the condition. */
    static bool runUntil (const std::function<bool()>& condition, int timeoutMs = 5000);

    /** Dispatches messages until everything posted to the message thread before this call has run. */
    static bool deliverPosted (int timeoutMs = 5000);

    /** Dispatches messages until no request of any request service or downloader is queued or
        under way and every answer has been delivered, including requests that answers started. */
    static bool runUntilQuiet (int timeoutMs = 15000);

    /** Dispatches messages for a while: only for tests that vary timing on purpose. */
    static void runFor (int milliseconds);
};
