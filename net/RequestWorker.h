#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <deque>

//==============================================================================
/** Requests queued or being served by any worker of the process; once it is 0, every
    answer so far has been posted to the message thread. Tests wait for that. */
inline std::atomic<int> requestsUnderWay { 0 };

//==============================================================================
/** A thread that serves a queue of requests one at a time, in order, and exists
    only while there is work: the first request starts it, and it ends when it
    finds the queue empty. Starting and ending are decided under one lock, so no
    request is ever stranded. The derived class serves each request. */
template <typename Request>
class RequestWorker : public juce::Thread
{
public:
    explicit RequestWorker (const juce::String& name) : juce::Thread (name) {}

    void run() override
    {
        Request current;

        while (takeNextRequest (current))
        {
            serve (current);
            current = {};
            --requestsUnderWay;
        }
    }

    /** Waits (at most timeoutMs) until every queued request has been taken up. */
    void waitUntilQueueTaken (int timeoutMs)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        for (;;)
        {
            {
                const juce::ScopedLock sl (requestLock);
                if (requestQueue.empty() || ! workerActive)
                    return;
            }

            if (juce::Time::getMillisecondCounter() > end)
                return;

            juce::Thread::sleep (1);
        }
    }

protected:
    /** Serves one request on the worker thread. */
    virtual void serve (const Request& request) = 0;

    /** Appends a request and starts a worker if none is running. */
    void enqueue (Request request)
    {
        bool mustStart = false;

        {
            const juce::ScopedLock sl (requestLock);
            requestQueue.push_back (std::move (request));
            ++requestsUnderWay;

            if (! workerActive)
            {
                workerActive = true;
                mustStart = true;
            }
        }

        if (mustStart)
        {
            // A worker that has just decided to end may still be leaving run();
            // it holds no lock and does no I/O any more, so this wait is brief.
            waitForThreadToExit (-1);
            startThread();
        }
    }

    /** For the derived destructor: lets an exchange under way finish for at most
        11 s (cutting it off after 10.5 s), then drops the queued requests unserved. */
    void stopAndDropQueue()
    {
        abortAfterMs = juce::Time::currentTimeMillis() + 10500;
        stopThread (11000);

        const juce::ScopedLock sl (requestLock);
        requestsUnderWay -= (int) requestQueue.size();
        requestQueue.clear();
    }

    /** True once the owner's destruction has waited long enough for an exchange. */
    bool shutdownDeadlinePassed() const
    {
        const auto limit = abortAfterMs.load();
        return limit != 0 && juce::Time::currentTimeMillis() > limit;
    }

    juce::CriticalSection requestLock;
    std::deque<Request> requestQueue;

private:
    bool takeNextRequest (Request& into)
    {
        const juce::ScopedLock sl (requestLock);

        if (requestQueue.empty() || threadShouldExit())
        {
            workerActive = false;
            return false;
        }

        into = std::move (requestQueue.front());
        requestQueue.pop_front();
        return true;
    }

    bool workerActive = false;                   // guarded by requestLock
    std::atomic<juce::int64> abortAfterMs { 0 };
};
