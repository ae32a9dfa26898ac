#include "server/base/WorkQueue.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kalmora::server
{

namespace
{
    constexpr auto deadline = std::chrono::seconds (10);

    /** A queue of one thread held by a first job until let go, so the jobs posted meanwhile all wait; records the
        order the waiting jobs run in and what each was told. */
    class HeldQueue
    {
    public:
        HeldQueue (unsigned capacity, unsigned perKey) : queue (1, capacity, 0, perKey)
        {
            std::promise<void> started;
            queue.post ([this, &started] (WorkQueue::Turn, const WorkQueue::Release&) {
                started.set_value();
                gate.wait();
            }, "holder");
            started.get_future().wait();
        }

        ~HeldQueue() { letGo(); }

        /** Posts a job named `name` under `key`; what it was told at once, if it was refused. */
        std::string post (const std::string& key, const std::string& name)
        {
            std::string refused;
            queue.post ([this, name, &refused, poster = std::this_thread::get_id()] (WorkQueue::Turn turn, const WorkQueue::Release&) {
                if (std::this_thread::get_id() == poster)
                {
                    refused = turn == WorkQueue::Turn::full ? "full" : "stopping";
                    return;
                }
                std::lock_guard<std::mutex> guard (lock);
                ran.push_back (turn == WorkQueue::Turn::run ? name : name + " (stopping)");
                changed.notify_all();
            }, key);
            return refused;
        }

        void letGo()
        {
            if (! released)
                release.set_value();
            released = true;
        }

        /** The names of the jobs run, once `count` have run or the deadline has passed. */
        std::vector<std::string> waitFor (std::size_t count)
        {
            std::unique_lock<std::mutex> guard (lock);
            changed.wait_for (guard, deadline, [&] { return ran.size() >= count; });
            return ran;
        }

    private:
        std::promise<void> release;
        std::shared_future<void> gate = release.get_future().share();
        bool released = false;
        std::mutex lock;
        std::condition_variable changed;
        std::vector<std::string> ran;

    public:
        /** Last, so that it stops, and its jobs are done, before what they use goes. */
        WorkQueue queue;
    };
}

TEST (WorkQueue, KeysTakeTurnsAndEachHoldsAShareOfThePlaces)
{
    // The holder takes a place of its own; a job is named by its key and its number within the key.
    const struct { const char* what; unsigned capacity, perKey; std::vector<std::string> keys; std::vector<std::string> refused, order; } cases[] = {
        { "one key: first come, first served", 10, 0, { "a", "a", "a" }, {}, { "a0", "a1", "a2" } },
        { "keys take turns, one job each", 10, 0, { "a", "a", "a", "b", "b", "c" }, {}, { "a0", "b0", "c0", "a1", "b1", "a2" } },
        { "a key beyond its share is refused", 10, 2, { "a", "a", "a", "b", "a", "b" }, { "a2", "a3" }, { "a0", "b0", "a1", "b1" } },
        { "a full queue refuses every key", 3, 0, { "a", "b", "c", "a" }, { "c0", "a1" }, { "a0", "b0" } },
        { "the holder's share counts too", 10, 1, { "holder", "a" }, { "holder0" }, { "a0" } },
    };
    for (const auto& c : cases)
    {
        HeldQueue held (c.capacity, c.perKey);
        std::map<std::string, int> numbers;
        std::vector<std::string> refused;
        for (const auto& key : c.keys)
        {
            const auto name = key + std::to_string (numbers[key]++);
            const auto told = held.post (key, name);
            if (! told.empty())
            {
                EXPECT_EQ (told, "full") << c.what << ": " << name;
                refused.push_back (name);
            }
        }
        EXPECT_EQ (refused, c.refused) << c.what;
        EXPECT_EQ (held.queue.size(), 1 + c.keys.size() - c.refused.size()) << c.what;
        held.letGo();
        EXPECT_EQ (held.waitFor (c.order.size()), c.order) << c.what;
    }
}

TEST (WorkQueue, PlacesComeBackAsJobsFinish)
{
    HeldQueue held (10, 2);
    EXPECT_EQ (held.post ("a", "a0"), "");
    EXPECT_EQ (held.post ("a", "a1"), "");
    EXPECT_EQ (held.post ("a", "a2"), "full");
    held.letGo();
    held.waitFor (2);
    // The places are free once the jobs have returned, a moment after they recorded themselves.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (held.queue.size() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    EXPECT_EQ (held.queue.size(), 0u);
    EXPECT_EQ (held.post ("a", "a3"), "");
    EXPECT_EQ (held.post ("a", "a4"), "");
    EXPECT_EQ (held.waitFor (4), (std::vector<std::string> { "a0", "a1", "a3", "a4" }));
}

TEST (WorkQueue, JobsStillWaitingWhenItStopsAreToldSo)
{
    HeldQueue held (10, 0);
    EXPECT_EQ (held.post ("a", "a0"), "");
    std::thread stopper ([&] { held.queue.stop(); });
    // Once a new job is refused at once, the queue is stopping; only then does the holder finish.
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (held.post ("b", "probe") != "stopping" && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    held.letGo();
    stopper.join();
    const auto ran = held.waitFor (1);
    ASSERT_FALSE (ran.empty());
    EXPECT_EQ (ran.front(), "a0 (stopping)");
}

} // namespace kalmora::server
