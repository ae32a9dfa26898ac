/*
 * Exercises the request service against a local recording server: order of service, form encoding,
 * failure text, worker restarts and destruction. Each sendRequest queues an address with a
 * callback; a worker thread sends the queued requests in turn and posts each answer to the message
 * thread. Callbacks therefore run while the tests pump messages, and Answers gathers the texts in
 * that order.
 */
#include "net/DatabaseCommunication.h"
#include "tests/support/MessagePump.h"
#include "tests/support/RecordingServer.h"

#include <gtest/gtest.h>

//==============================================================================
namespace
{
    juce::URL endpoint (const RecordingServer& server, const char* name)
    {
        return juce::URL (juce::String (server.address()) + "/Kalmora/" + name);
    }

    /** Collects answers in the order their callbacks run. */
    struct Answers
    {
        juce::StringArray texts;

        DatabaseCommunication::AnswerCallback collect()
        {
            // Captures this, so the Answers object must still exist whenever messages are pumped
            // with an answer outstanding. Running on the message thread alone is what lets texts
            // do without a lock.
            return [this] (juce::String answer)
            {
                EXPECT_TRUE (juce::MessageManager::getInstance()->isThisTheMessageThread());
                texts.add (answer);
            };
        }

        bool waitFor (int n, int timeoutMs = 10000)
        {
            // Asks for at least n, so extra answers do not make it time out. False means the time
            // ran out first.
            return MessagePump::runUntil ([&] { return texts.size() >= n; }, timeoutMs);
        }
    };
}

//==============================================================================
TEST (DatabaseCommunication, servesRequestsOneAfterAnotherAndAnswersInOrder)
{
    RecordingServer server;
    server.setHandler ([] (const RecordingServer::Request& r)
    {
        // The first answer is slower, so an out-of-order service would show.
        RecordingServer::Reply reply;
        reply.body = "answer to " + r.path();
        reply.delayMs = r.path().find ("First") != std::string::npos ? 200 : 0;
        return reply;
    });

    DatabaseCommunication service;
    Answers answers;
    service.sendRequest (endpoint (server, "First.php"), answers.collect());
    service.sendRequest (endpoint (server, "Second.php"), answers.collect());

    ASSERT_TRUE (answers.waitFor (2));
    EXPECT_EQ (answers.texts[0], "answer to /Kalmora/First.php");
    EXPECT_EQ (answers.texts[1], "answer to /Kalmora/Second.php");

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "POST");
    EXPECT_EQ (requests[0].target, "/Kalmora/First.php");
}

TEST (DatabaseCommunication, deliversBodiesWhateverTheStatusAndFailureTextWhenNothingAnswers)
{
    RecordingServer server;
    server.setReply ("Missing.php", { 404, "<html>Not here</html>" });
    server.setReply ("Empty.php", { 200, "" });

    // A port that was just free: nothing listens there.
    int deadPort;
    {
        RecordingServer closed;
        deadPort = closed.port();
    }

    DatabaseCommunication service;
    Answers answers;
    service.sendRequest (endpoint (server, "Missing.php"), answers.collect());
    service.sendRequest (endpoint (server, "Empty.php"), answers.collect());
    service.sendRequest (juce::URL ("http://127.0.0.1:" + juce::String (deadPort) + "/Kalmora/LogIn.php"), answers.collect());

    ASSERT_TRUE (answers.waitFor (3));
    // The callback receives the body alone, so a 404 page looks like any other answer and an empty
    // body stays an empty string. The failure text, with status 0, stands for no response at all.
    EXPECT_EQ (answers.texts[0], "<html>Not here</html>");
    EXPECT_EQ (answers.texts[1], "");
    EXPECT_EQ (answers.texts[2], "Failed to connect, status code = 0");
}

TEST (DatabaseCommunication, sendsFieldsAsAFormBodyEscapedByteForByte)
{
    RecordingServer server;
    DatabaseCommunication service;
    Answers answers;

    const auto url = endpoint (server, "LogIn.php")
                         .withParameter ("username", juce::String::fromUTF8 ("J\xc3\xbcrgen M\xc3\xbcller"))
                         .withParameter ("password", "a+b&c=d_-.*!'()~/")
                         .withParameter ("empty", "");
    service.sendRequest (url, answers.collect());
    service.sendRequest (endpoint (server, "VersionCheck.php"), answers.collect());
    ASSERT_TRUE (answers.waitFor (2));

    const auto requests = server.requests();
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].target, "/Kalmora/LogIn.php");
    // Escaping works on UTF-8 bytes, so the ü, bytes C3 BC, becomes %C3%BC. A space becomes %20,
    // and a plus sign becomes %2B because a form decoder would read a bare one as a space. The
    // marks _-.*!'() go out as they are, while ~ and / are escaped. A field with an empty value is
    // still sent, as "empty=".
    EXPECT_EQ (requests[0].body, "username=J%C3%BCrgen%20M%C3%BCller&password=a%2Bb%26c%3Dd_-.*!'()%7E%2F&empty=");
    EXPECT_EQ (requests[0].header ("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ (requests[0].header ("Content-Length"), std::to_string (requests[0].body.size()));

    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].body, "");
    // A POST without fields still states its length, which tells the server that no body follows.
    EXPECT_EQ (requests[1].header ("Content-Length"), "0");

    // The server refuses requests that carry what browsers add for a web page; the game sends none of it.
    for (const auto& request : requests)
        for (const auto& [name, value] : request.headers)
            EXPECT_TRUE (name != "origin" && name.rfind ("sec-fetch-", 0) != 0) << name << ": " << value;
}

TEST (DatabaseCommunication, startsANewWorkerAfterTheQueueDrained)
{
    RecordingServer server;
    DatabaseCommunication service;
    Answers answers;

    service.sendRequest (endpoint (server, "One.php"), answers.collect());
    ASSERT_TRUE (answers.waitFor (1));
    // An answer can arrive before the worker has ended, so this waits for the thread itself. Only
    // then does the next send need a new worker.
    ASSERT_TRUE (MessagePump::runUntil ([&] { return ! service.isThreadRunning(); }));

    service.sendRequest (endpoint (server, "Two.php"), answers.collect());
    ASSERT_TRUE (answers.waitFor (2));
    EXPECT_EQ (server.requestCount(), 2u);
}

TEST (DatabaseCommunication, requestsRacingTheWorkersEndAreNeverStranded)
{
    RecordingServer server;
    DatabaseCommunication service;
    Answers answers;
    int sent = 0;

    // Send in small bursts with pauses of varying length, so that many sends land
    // just as a worker finds its queue empty and ends.
    juce::Random random (42);

    for (int burst = 0; burst < 60; ++burst)
    {
        // One to three requests a burst, followed by a pause of 0 to 3 ms. The fixed seed repeats
        // the same sizes and pauses on each run, though the threads may still interleave
        // differently.
        const int n = 1 + random.nextInt (3);

        for (int i = 0; i < n; ++i, ++sent)
            service.sendRequest (endpoint (server, "Race.php"), answers.collect());

        MessagePump::runFor (random.nextInt (4));
    }

    // A request left in the queue with no worker to take it would never be answered, so it shows
    // here as a timeout. With 60 bursts of one to three, between 60 and 180 answers are due.
    ASSERT_TRUE (answers.waitFor (sent, 30000)) << answers.texts.size() << " of " << sent;
    EXPECT_EQ (server.requestCount(), (size_t) sent);
}

TEST (DatabaseCommunication, destructionDropsQueuedRequestsAndReturnsInBoundedTime)
{
    RecordingServer server;
    server.setReply ("Slow.php", { 200, "slow", "text/plain", 500 });
    // Declared outside the inner scope so that it outlives the service: the slow answer is
    // delivered after the service is gone.
    Answers answers;
    const auto started = juce::Time::getMillisecondCounter();

    {
        DatabaseCommunication service;
        service.sendRequest (endpoint (server, "Slow.php"), answers.collect());
        // Makes sure the slow exchange is under way. Without this wait the destructor could find
        // it still queued and drop it with the others.
        ASSERT_TRUE (server.waitForRequests (1));

        for (int i = 0; i < 5; ++i)
            service.sendRequest (endpoint (server, "Queued.php"), answers.collect());
    }

    // The subtraction is unsigned, so it stays right even if the millisecond counter wraps round
    // in between.
    EXPECT_LT (juce::Time::getMillisecondCounter() - started, 11000u);

    // The exchange under way completes and is delivered; the queued ones never run. The
    // destructor waited for the worker, so its answer is in the message queue by now.
    ASSERT_TRUE (MessagePump::deliverPosted());
    EXPECT_EQ (answers.texts, juce::StringArray ("slow"));
    EXPECT_EQ (server.requestCount(), 1u);
}
