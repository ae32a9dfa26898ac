#include "ManualClock.h"
#include "server/storage/ConnectionPool.h"

#include <gtest/gtest.h>

#include <thread>

namespace kalmora::server
{

namespace
{
    /** A stand-in connection that can be told it was lost. */
    struct FakeConnection
    {
        explicit FakeConnection (int n) : number (n) {}
        bool isUsable() const { return usable; }
        int number;
        bool usable = true;
    };

    /** Makes numbered connections, or fails while told to. */
    struct Factory
    {
        std::unique_ptr<FakeConnection> operator()()
        {
            ++attempts;
            if (failing)
                throw StorageError (StorageError::Kind::unavailable, "refused");
            return std::make_unique<FakeConnection> (++made);
        }
        int attempts = 0, made = 0;
        bool failing = false;
    };

    using Pool = ConnectionPool<FakeConnection>;

    Pool::Options options (unsigned size)
    {
        Pool::Options o;
        o.size = size;
        o.leaseWait = std::chrono::milliseconds (200);
        o.firstBackoff = std::chrono::seconds (1);
        o.maxBackoff = std::chrono::seconds (4);
        return o;
    }

    StorageError::Kind failureOf (Pool& pool)
    {
        try
        {
            pool.lease();
        }
        catch (const StorageError& e)
        {
            return e.kind;
        }
        ADD_FAILURE() << "the lease did not fail";
        return StorageError::Kind::other;
    }
}

//==============================================================================
TEST (ConnectionPool, ALostConnectionIsReplacedAndThePoolNeverShrinks)
{
    ManualClock clock;
    Factory factory;
    Pool pool (options (2), [&] { return factory(); }, clock);
    {
        auto a = pool.lease();
        auto b = pool.lease();
        a->usable = false;   // the server went away while it was on loan
    }
    EXPECT_EQ (factory.made, 2);
    {
        auto a = pool.lease();
        auto b = pool.lease();
        EXPECT_NE (a->number, 1);
        EXPECT_NE (b->number, 1);
    }
    EXPECT_EQ (factory.made, 3);
    EXPECT_EQ (pool.usage().connected, 2u);
    EXPECT_EQ (pool.usage().size, 2u);
}

TEST (ConnectionPool, WhileTheDatabaseIsDownLeasesFailAtOnceWithAGrowingBackoff)
{
    ManualClock clock;
    Factory factory;
    Pool pool (options (3), [&] { return factory(); }, clock);
    factory.failing = true;

    EXPECT_EQ (failureOf (pool), StorageError::Kind::unavailable);
    EXPECT_EQ (factory.attempts, 1);
    // Within the back-off no attempt is made and nobody waits.
    EXPECT_EQ (failureOf (pool), StorageError::Kind::unavailable);
    EXPECT_EQ (factory.attempts, 1);

    const int backoffs[] = { 1, 2, 4, 4 };
    for (const int seconds : backoffs)
    {
        clock.advance (std::chrono::seconds (seconds) - std::chrono::seconds (1));
        if (seconds > 1)
        {
            const auto before = factory.attempts;
            EXPECT_EQ (failureOf (pool), StorageError::Kind::unavailable);
            EXPECT_EQ (factory.attempts, before) << "tried again " << seconds - 1 << " s into a " << seconds << " s back-off";
        }
        clock.advance (std::chrono::seconds (1));
        const auto before = factory.attempts;
        EXPECT_EQ (failureOf (pool), StorageError::Kind::unavailable);
        EXPECT_EQ (factory.attempts, before + 1) << "after " << seconds << " s";
    }

    // The database is back: the next attempt after the back-off connects, and the back-off starts afresh.
    factory.failing = false;
    clock.advance (std::chrono::seconds (4));
    EXPECT_NO_THROW (pool.lease());
    EXPECT_EQ (pool.usage().connected, 1u);
    EXPECT_EQ (pool.usage().connectFailures, 5u);
}

TEST (ConnectionPool, AWaitingLeaseGetsTheConnectionGivenBackOrFailsAsBusy)
{
    ManualClock clock;
    Factory factory;
    auto quick = options (1);
    quick.leaseWait = std::chrono::milliseconds (20);
    Pool busy (quick, [&] { return factory(); }, clock);
    const auto kept = busy.lease();
    EXPECT_EQ (failureOf (busy), StorageError::Kind::busy);

    auto patient = options (1);
    patient.leaseWait = std::chrono::seconds (30);
    Pool pool (patient, [&] { return factory(); }, clock);
    auto held = std::make_unique<Pool::Lease> (pool.lease());
    std::thread giver ([&] {
        // Give it back once the other thread is waiting for it.
        while (pool.usage().waits < 1)
            std::this_thread::yield();
        held.reset();
    });
    auto next = pool.lease();
    giver.join();
    EXPECT_EQ (next->number, 2);
    EXPECT_EQ (factory.made, 2);
}

} // namespace kalmora::server
