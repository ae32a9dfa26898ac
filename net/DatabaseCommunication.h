#pragma once

#include <JuceHeader.h>

#include <atomic>
#include <deque>
#include <functional>

//==============================================================================
/** Sends form requests to the game server on a worker thread of its own and
    hands each answer back on the message thread, in request order. */
class DatabaseCommunication : public juce::Thread
{
public:
    using AnswerCallback = std::function<void (juce::String)>;

    DatabaseCommunication();
    ~DatabaseCommunication() override;

    /** Queues a request; the callback later runs once on the message thread with the
        whole answer text or with "Failed to connect, status code = " and the code. */
    void sendRequest (juce::URL url, AnswerCallback callback);

    /** Waits (at most timeoutMs) until the worker has begun every queued exchange, so
        that a request made just before shutting down is not dropped unsent. */
    void waitUntilQueueTaken (int timeoutMs);

    /** The form body for a URL's parameters, in the order they were added. */
    static juce::String makeFormBody (const juce::URL& url);

    void run() override;

private:
    struct ServerRequest;

    bool takeNextRequest (ServerRequest& into);

    juce::CriticalSection requestLock;
    std::deque<ServerRequest> requestQueue;
    bool workerActive = false;                  // guarded by requestLock
    std::atomic<juce::int64> abortAfterMs { 0 }; // set by the destructor to bound its wait

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DatabaseCommunication)
};
