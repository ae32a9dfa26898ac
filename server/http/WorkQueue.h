#pragma once

#include "server/http/HttpServer.h"

#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <functional>

namespace kalmora::server
{

/** Requests answered off the network threads, on threads of the queue's own: at most `capacity` waiting or
    being answered, so a backlog is turned away rather than kept in memory; optionally at a lower priority, so
    that they take what the game's requests leave over. */
class WorkQueue
{
public:
    /** How a job is called: to run, or refused because the queue was full or stopping. */
    enum class Turn
    {
        run, full, stopping
    };

    /** Called exactly once with its turn, to answer through the reply it is given. Its place in the queue is given
        back as it answers, or as it returns if it handed the reply on (to another queue). */
    using Job = std::function<void (Turn, HttpServer::Reply)>;

    /** `niceness` above 0 lowers the queue's threads (Linux keeps a priority per thread). */
    WorkQueue (unsigned threads, unsigned capacity, int niceness = 0);

    /** Stops, as stop() does. */
    ~WorkQueue();

    /** Queues the job; when the queue is full or stopping it is called at once, on this thread, with the reason.
        A job still waiting when the queue stops is called with `stopping` on a queue thread. */
    void post (Job job, HttpServer::Reply reply);

    /** Queues the job after `delay`, which holds no place in the queue and no thread. */
    void postAfter (std::chrono::milliseconds delay, Job job, HttpServer::Reply reply);

    /** Jobs waiting or being answered. */
    unsigned size() const { return waiting.load(); }

    /** Refuses new jobs and jobs still waiting, and waits for those running. */
    void stop();

private:
    //==============================================================================
    const unsigned capacity;
    const int niceness;
    boost::asio::thread_pool pool;
    std::atomic<unsigned> waiting { 0 };
    std::atomic<bool> stopping { false };
};

} // namespace kalmora::server
