#pragma once

#include <JuceHeader.h>

#include "net/RequestWorker.h"

#include <functional>

//==============================================================================
/** One request to the game server: the full address with its form fields, and
    the callback for the answer. */
struct ServerRequest
{
    juce::URL url;
    std::function<void (juce::String)> callback;
};

//==============================================================================
/** Sends form requests to the game server on a worker thread of its own and
    hands each answer back on the message thread, in request order. */
class DatabaseCommunication : public RequestWorker<ServerRequest>
{
public:
    using AnswerCallback = std::function<void (juce::String)>;

    DatabaseCommunication();
    ~DatabaseCommunication() override;

    /** Queues a request; the callback later runs once on the message thread with the
        whole answer text or with "Failed to connect, status code = " and the code. */
    void sendRequest (juce::URL url, AnswerCallback callback);

    /** The form body for a URL's parameters, in the order they were added. */
    static juce::String makeFormBody (const juce::URL& url);

private:
    void serve (const ServerRequest& request) override;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DatabaseCommunication)
};
