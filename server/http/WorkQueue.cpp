#include "server/http/WorkQueue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <memory>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kalmora::server
{

WorkQueue::WorkQueue (unsigned threads, unsigned c, int n)
    : capacity (c), niceness (n), pool (std::max (1u, threads))
{
}

WorkQueue::~WorkQueue()
{
    stop();
}

void WorkQueue::stop()
{
    stopping = true;
    pool.join();
}

void WorkQueue::post (Job job, HttpServer::Reply reply)
{
    if (stopping)
        return job (Turn::stopping, std::move (reply));
    if (waiting.fetch_add (1) >= capacity)
    {
        --waiting;
        return job (Turn::full, std::move (reply));
    }
    boost::asio::post (pool, [this, job = std::move (job), reply = std::move (reply)]() mutable {
        // Each pool thread belongs to one queue, so it is lowered once, at its first job.
        static thread_local bool lowered = false;
        if (niceness > 0 && ! lowered)
        {
            ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), niceness);
            lowered = true;
        }
        // The place is free before the answer leaves, so whoever reads the answer sees the queue without it.
        auto released = std::make_shared<std::atomic<bool>> (false);
        auto release = [this, released] {
            if (! released->exchange (true))
                --waiting;
        };
        // Once stopping, what is still queued is refused rather than run after the network has gone.
        job (stopping ? Turn::stopping : Turn::run, [release, reply = std::move (reply)] (HttpServer::Answer a) {
            release();
            reply (std::move (a));
        });
        release();
    });
}

void WorkQueue::postAfter (std::chrono::milliseconds delay, Job job, HttpServer::Reply reply)
{
    if (delay.count() <= 0 || stopping)
        return post (std::move (job), std::move (reply));
    auto timer = std::make_shared<boost::asio::steady_timer> (pool.get_executor(), delay);
    timer->async_wait ([this, timer, job = std::move (job), reply = std::move (reply)] (const boost::system::error_code&) mutable {
        post (std::move (job), std::move (reply));
    });
}

} // namespace kalmora::server
