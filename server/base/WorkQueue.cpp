#include "server/base/WorkQueue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace kalmora::server
{

struct WorkQueue::Threads
{
    explicit Threads (unsigned count) : pool (std::max (1u, count)) {}
    boost::asio::thread_pool pool;
};

/** The jobs waiting, by key, and the keys in the order of their turns. */
struct WorkQueue::Keys
{
    struct Lane
    {
        std::deque<Job> jobs;
        /** Places held: waiting and running. */
        unsigned held = 0;
    };

    std::mutex lock;
    /** A lane lives while it holds a place. */
    std::unordered_map<std::string, Lane> lanes;
    /** Keys with jobs waiting, the next to run first. */
    std::deque<std::string> turns;
};

WorkQueue::WorkQueue (unsigned count, unsigned c, int n, unsigned perKey)
    : capacity (c), capacityPerKey (perKey), niceness (n), keys (std::make_unique<Keys>()),
      threads (std::make_unique<Threads> (count))
{
}

WorkQueue::~WorkQueue()
{
    stop();
}

void WorkQueue::stop()
{
    stopping = true;
    threads->pool.join();
}

void WorkQueue::post (Job job, const std::string& key)
{
    const Release nothing = [] {};
    if (stopping)
        return job (Turn::stopping, nothing);
    bool queued = false;
    {
        std::lock_guard<std::mutex> guard (keys->lock);
        auto& lane = keys->lanes[key];
        queued = waiting.load() < capacity && (capacityPerKey == 0 || lane.held < capacityPerKey);
        if (queued)
        {
            ++lane.held;
            ++waiting;
            if (lane.jobs.empty())
                keys->turns.push_back (key);
            lane.jobs.push_back (std::move (job));
        }
        else if (lane.held == 0)
        {
            keys->lanes.erase (key);
        }
    }
    if (! queued)
        return job (Turn::full, nothing);
    // One pool task per job: whichever runs takes the job whose key's turn it is, not necessarily this one.
    boost::asio::post (threads->pool, [this] { runNext(); });
}

void WorkQueue::runNext()
{
    // Each pool thread belongs to one queue, so it is lowered once, at its first job.
    static thread_local bool lowered = false;
    if (niceness > 0 && ! lowered)
    {
        ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), niceness);
        lowered = true;
    }
    Job job;
    std::string key;
    {
        std::lock_guard<std::mutex> guard (keys->lock);
        key = std::move (keys->turns.front());
        keys->turns.pop_front();
        auto& lane = keys->lanes.at (key);
        job = std::move (lane.jobs.front());
        lane.jobs.pop_front();
        // A key with more waiting goes to the back, behind every other key's next job.
        if (! lane.jobs.empty())
            keys->turns.push_back (key);
    }
    auto released = std::make_shared<std::atomic<bool>> (false);
    const Release release = [this, released, key = std::move (key)] {
        if (released->exchange (true))
            return;
        std::lock_guard<std::mutex> guard (keys->lock);
        --waiting;
        // The last place of a key takes its lane with it, so the map holds only keys with places.
        if (const auto lane = keys->lanes.find (key); --lane->second.held == 0)
            keys->lanes.erase (lane);
    };
    // Once stopping, what is still queued is refused rather than run after the network has gone.
    job (stopping ? Turn::stopping : Turn::run, release);
    release();
}

void WorkQueue::postAfter (std::chrono::milliseconds delay, Job job)
{
    if (delay.count() <= 0 || stopping)
        return post (std::move (job));
    auto timer = std::make_shared<boost::asio::steady_timer> (threads->pool.get_executor(), delay);
    timer->async_wait ([this, timer, job = std::move (job)] (const boost::system::error_code&) mutable {
        post (std::move (job));
    });
}

} // namespace kalmora::server
