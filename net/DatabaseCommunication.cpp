/*
 * Turns queued requests into form posts and hands back each answer as text. Requests wait in
 * RequestWorker's queue until its thread calls serve. That blocks on the exchange, then posts the
 * callback to the message thread.
 */
#include "net/DatabaseCommunication.h"
#include "net/HttpClient.h"

//==============================================================================
DatabaseCommunication::DatabaseCommunication()
    : RequestWorker ("DatabaseCommunication")
{
}

DatabaseCommunication::~DatabaseCommunication()
{
    // The thread has to end before the derived part is gone, because serve and its abort test use
    // this object.
    stopAndDropQueue();
}

void DatabaseCommunication::sendRequest (juce::URL url, AnswerCallback callback)
{
    enqueue ({ std::move (url), std::move (callback) });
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

        // Names and values are escaped separately, so only the joining = and & stay bare: a=1 and
        // b=x y give a=1&b=x%20y.
        body << HttpClient::escapeFormValue (names[i].toStdString())
             << "=" << HttpClient::escapeFormValue (values[i].toStdString());
    }

    return body;
}

void DatabaseCommunication::serve (const ServerRequest& request)
{
    HttpClient::Options options;
    options.post = true;
    options.body = makeFormBody (request.url).toStdString();
    options.shouldAbort = [this] { return shutdownDeadlinePassed(); };

    // Passing false leaves the parameters out of the address, as they travel in the body.
    const auto response = HttpClient::perform (request.url.toString (false).toStdString(), options);

    if (response.received)
    {
        juce::MessageManager::callAsync ([callback = request.callback,
                                          answer = juce::String::fromUTF8 (response.body.data(), (int) response.body.size())]
                                         { callback (answer); });
    }
    else
    {
        // The code can be 200 here, when the body broke off after a good head.
        juce::MessageManager::callAsync ([callback = request.callback, code = (int) response.statusCode]
                                         { callback ("Failed to connect, status code = " + juce::String (code)); });
    }
}
