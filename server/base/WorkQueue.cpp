#include "server/base/WorkQueue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kalmora::server
{

struct WorkQueue::Threads
{
    explicit Threads (unsigned count) : pool (std::max (1u, count)) {}
    boost::asio::thread_pool pool;
};

WorkQueue::WorkQueue (unsigned count, unsigned c, int n)
    : capacity (c), niceness (n), threads (std::make_unique<Threads> (count))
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

void WorkQueue::post (Job job)
{
    const Release nothing = [] {};
    if (stopping)
        return job (Turn::stopping, nothing);
    if (waiting.fetch_add (1) >= capacity)
    {
        --waiting;
        return job (Turn::full, nothing);
    }
    boost::asio::post (threads->pool, [this, job = std::move (job)] {
        // Each pool thread belongs to one queue, so it is lowered once, at its first job.
        static thread_local bool lowered = false;
        if (niceness > 0 && ! lowered)
        {
            ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), niceness);
            lowered = true;
        }
        auto released = std::make_shared<std::atomic<bool>> (false);
        const Release release = [this, released] {
            if (! released->exchange (true))
                --waiting;
        };
        // Once stopping, what is still queued is refused rather than run after the network has gone.
        job (stopping ? Turn::stopping : Turn::run, release);
        release();
    });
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
