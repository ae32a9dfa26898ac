/*
 * Lets a test run the JUCE message loop in short slices until something has happened, all on top
 * of runUntil. runUntilQuiet alternates between waiting for the shared request counter to reach
 * zero and flushing the message queue, within one common deadline.
 */
#include "tests/support/MessagePump.h"
#include "net/RequestWorker.h"

#include <memory>

bool MessagePump::runUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return condition();

        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }

    return true;
}

bool MessagePump::deliverPosted (int timeoutMs)
{
    // The message queue is first in, first out: once this marker has run, so has all before it.
    auto delivered = std::make_shared<std::atomic<bool>> (false);
    // The flag is shared because the marker may still be queued, and run later, after this call
    // has timed out and returned.
    juce::MessageManager::callAsync ([delivered] { *delivered = true; });
    return runUntil ([&] { return delivered->load(); }, timeoutMs);
}

bool MessagePump::runUntilQuiet (int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The unsigned difference turned into an int is negative once the deadline has passed, so the
    // clamp gives 0 and not a huge time-out.
    auto remaining = [end] { return juce::jmax (0, (int) (end - juce::Time::getMillisecondCounter())); };

    for (;;)
    {
        if (! runUntil ([] { return requestsUnderWay.load() == 0; }, remaining()) || ! deliverPosted (remaining()))
            return false;

        // An answer may have started another request.
        if (requestsUnderWay.load() == 0)
            return true;
    }
}

void MessagePump::runFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}
