#include "net/DatabaseCommunication.h"
#include "net/HttpClient.h"

//==============================================================================
struct DatabaseCommunication::ServerRequest
{
    juce::URL url;
    AnswerCallback callback;
};

//==============================================================================
DatabaseCommunication::DatabaseCommunication()
    : juce::Thread ("DatabaseCommunication")
{
}

DatabaseCommunication::~DatabaseCommunication()
{
    // An exchange under way may finish, but never past the 11 s we wait for it.
    abortAfterMs = juce::Time::currentTimeMillis() + 10500;
    stopThread (11000);

    const juce::ScopedLock sl (requestLock);
    requestQueue.clear();
}

void DatabaseCommunication::sendRequest (juce::URL url, AnswerCallback callback)
{
    bool mustStart = false;

    {
        const juce::ScopedLock sl (requestLock);
        requestQueue.push_back ({ std::move (url), std::move (callback) });

        // The worker decides to end under this same lock, so a request appended
        // here is either taken by the running worker or starts a new one.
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

void DatabaseCommunication::waitUntilQueueTaken (int timeoutMs)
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

bool DatabaseCommunication::takeNextRequest (ServerRequest& into)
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

juce::String DatabaseCommunication::makeFormBody (const juce::URL& url)
{
    const auto& names = url.getParameterNames();
    const auto& values = url.getParameterValues();
    juce::String body;

    for (int i = 0; i < names.size(); ++i)
    {
        if (i > 0)
            body << "&";

        body << HttpClient::escapeFormValue (names[i].toStdString())
             << "=" << HttpClient::escapeFormValue (values[i].toStdString());
    }

    return body;
}

void DatabaseCommunication::run()
{
    ServerRequest current;

    while (takeNextRequest (current))
    {
        HttpClient::Options options;
        options.post = true;
        options.body = makeFormBody (current.url).toStdString();
        options.shouldAbort = [this]
        {
            const auto limit = abortAfterMs.load();
            return limit != 0 && juce::Time::currentTimeMillis() > limit;
        };

        const auto address = current.url.toString (false).toStdString();
        auto response = HttpClient::perform (address, options);

        if (response.received)
        {
            juce::MessageManager::callAsync ([callback = current.callback,
                                              answer = juce::String::fromUTF8 (response.body.data(), (int) response.body.size())]
                                             { callback (answer); });
        }
        else
        {
            juce::MessageManager::callAsync ([callback = current.callback, code = (int) response.statusCode]
                                             { callback ("Failed to connect, status code = " + juce::String (code)); });
        }

        current = {};
    }
}
