#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kalmora::server
{

/** Jobs run off the network threads, on threads of the queue's own: at most `capacity` waiting or running, so a
    backlog is turned away rather than kept in memory; optionally at a lower priority, so that they take what the
    game's requests leave over. Jobs are posted under a key (who asked): keys take turns, one job each, and one key
    may hold at most `capacityPerKey` places, so one asker can neither fill the queue nor make others wait behind
    its backlog. */
class WorkQueue
{
public:
    /** How a job is called: to run, or refused because the queue (or its key's share) was full or stopping. */
    enum class Turn
    {
        run, full, stopping
    };

    /** Gives a job's place in the queue back; a job calls it just before it hands its answer out, so whoever reads
        the answer sees the queue without it. Calling it again does nothing; a job that never calls it gives its
        place back as it returns (having handed its work on to another queue, say). */
    using Release = std::function<void()>;

    /** Called exactly once with its turn. */
    using Job = std::function<void (Turn, const Release&)>;

    /** `niceness` above 0 lowers the queue's threads (Linux keeps a priority per thread); `capacityPerKey` 0 lets
        one key take every place. */
    WorkQueue (unsigned threads, unsigned capacity, int niceness = 0, unsigned capacityPerKey = 0);
    /** Stops, as stop() does. */
    ~WorkQueue();

    /** Queues the job under `key`; when the queue or the key's share is full, or the queue is stopping, it is called
        at once, on this thread, with the reason. A job still waiting when the queue stops is called with `stopping`
        on a queue thread. */
    void post (Job job, const std::string& key = {});

    /** Queues the job after `delay`, which holds no place in the queue and no thread. */
    void postAfter (std::chrono::milliseconds delay, Job job);

    /** Jobs waiting or running. */
    unsigned size() const { return waiting.load(); }

    /** Refuses new jobs and jobs still waiting, and waits for those running. */
    void stop();

private:
    //==============================================================================
    struct Threads;
    struct Keys;

    const unsigned capacity, capacityPerKey;
    const int niceness;
    std::unique_ptr<Keys> keys;
    std::unique_ptr<Threads> threads;
    std::atomic<unsigned> waiting { 0 };
    std::atomic<bool> stopping { false };

    /** On a queue thread: runs the job whose key's turn it is. */
    void runNext();
};

} // namespace kalmora::server
