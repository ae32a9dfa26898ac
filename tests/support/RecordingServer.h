#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

//==============================================================================
/** A loopback HTTP server for tests: records every request and answers as the
    test tells it. Each connection is served on a thread of its own. */
class RecordingServer
{
public:
    struct Request
    {
        std::string method;
        std::string target;                             // path and query as sent
        std::map<std::string, std::string> headers;     // names in lower case
        std::string body;

        std::string path() const;                       // the target without its query
        std::string header (const std::string& name) const;

        /** The body as form fields, in order, percent-decoded ('+' left as it is). */
        std::vector<std::pair<std::string, std::string>> form() const;
        std::string field (const std::string& name) const;
    };

    struct Reply
    {
        int status = 200;
        std::string body = "succes";
        std::string contentType = "text/plain";
        int delayMs = 0;                                // wait before answering

        /** Breaks the answer off after this many bytes of its body, although the head
            announces all of it; -1 sends the whole body. */
        long cutAfterBytes = -1;
        bool stallAtCut = false;                        // at the cut: hang until the server stops, instead of a reset
    };

    using Handler = std::function<Reply (const Request&)>;

    RecordingServer();
    ~RecordingServer();

    int port() const noexcept { return listenPort; }
    std::string address() const;                        // "http://127.0.0.1:PORT"

    /** Answers every request; the default answers 200 "succes". */
    void setHandler (Handler handler);

    /** Answers requests whose path ends with `suffix` with a fixed reply (checked before the handler). */
    void setReply (const std::string& suffix, Reply reply);

    /** While held, requests are recorded but their answers wait until released (or the server stops). */
    void holdAnswers();
    void releaseAnswers();

    std::vector<Request> requests() const;
    std::size_t requestCount() const;
    void clearRequests();

    /** Waits until at least n requests have been recorded. */
    bool waitForRequests (std::size_t n, int timeoutMs = 5000) const;

    /** Percent-decodes text (form style, '+' kept). */
    static std::string percentDecode (const std::string& text);

private:
    void acceptLoop();
    void serve (int socket);
    Reply replyFor (const Request& request);

    int listenSocket = -1;
    int listenPort = 0;
    std::atomic<bool> stopping { false };
    std::thread acceptThread;

    mutable std::mutex lock;
    mutable std::condition_variable recorded;
    std::condition_variable wakeUp;                     // stopping, or answers released
    bool answersHeld = false;
    std::vector<Request> recordedRequests;
    std::vector<std::pair<std::string, Reply>> fixedReplies;
    Handler handler;
    std::vector<std::thread> connectionThreads;
    std::vector<int> openSockets;
};
