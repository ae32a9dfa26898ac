#pragma once

#include "server/base/Clock.h"
#include "server/storage/StorageError.h"
#include "server/storage/StorageRecords.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kalmora::server
{

/** A fixed number of slots for database connections. A slot whose connection was lost stays in the pool
    empty and is connected again when a lease needs it; while the database cannot be reached, attempts are
    spaced by a growing back-off and leases in between fail at once instead of waiting.
    Connection needs `bool isUsable()`, checked before each lease hands it out. */
template <typename Connection>
class ConnectionPool
{
public:
    using Factory = std::function<std::unique_ptr<Connection>()>;

    struct Options
    {
        unsigned size = 1;
        /** How long a lease waits when every connection is in use. */
        std::chrono::milliseconds leaseWait { 1000 };
        std::chrono::milliseconds firstBackoff { 100 };
        std::chrono::milliseconds maxBackoff { 1000 };
    };

    //==============================================================================
    /** A connection on loan; goes back to the pool (or is dropped, if lost) when destroyed. */
    class Lease
    {
    public:
        Lease (ConnectionPool& p, std::unique_ptr<Connection> c) : pool (&p), connection (std::move (c)) {}
        Lease (Lease&& other) noexcept : pool (other.pool), connection (std::move (other.connection)) {}
        Lease& operator= (Lease&&) = delete;
        ~Lease()
        {
            if (connection != nullptr)
                pool->giveBack (std::move (connection));
        }

        Connection& operator*() { return *connection; }
        Connection* operator->() { return connection.get(); }

    private:
        ConnectionPool* pool;
        std::unique_ptr<Connection> connection;
    };

    /** Figures for the operator. */
    using Usage = StorageRecords::PoolUsage;

    //==============================================================================
    ConnectionPool (Options o, Factory f, Clock& c) : options (o), factory (std::move (f)), clock (c)
    {
        options.size = std::max (1u, options.size);
        empty = options.size;
    }

    /** Puts an already opened connection into an empty slot. */
    void add (std::unique_ptr<Connection> connection)
    {
        std::lock_guard<std::mutex> guard (lock);
        if (empty == 0)
            return;
        --empty;
        idle.push_back (std::move (connection));
    }

    /** A usable connection; throws StorageError (unavailable or busy) rather than wait long. */
    Lease lease()
    {
        std::unique_lock<std::mutex> guard (lock);
        const auto deadline = std::chrono::steady_clock::now() + options.leaseWait;
        bool counted = false;
        for (;;)
        {
            while (! idle.empty())
            {
                auto c = std::move (idle.back());
                idle.pop_back();
                ++inUse;
                guard.unlock();
                // A connection the server closed while it sat idle is dropped here rather than failing a request.
                if (c->isUsable())
                    return Lease (*this, std::move (c));
                c.reset();
                guard.lock();
                --inUse;
                ++empty;
            }
            if (empty > 0 && ! inBackoff())
                return connectInto (guard);
            // Nothing in use will come back, and the database was unreachable a moment ago: fail now.
            if (empty > 0 && inUse == 0)
                throw StorageError (StorageError::Kind::unavailable, "the database cannot be reached; trying again shortly");

            if (! counted)
            {
                ++waits;
                counted = true;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline)
                throw StorageError (empty > 0 ? StorageError::Kind::unavailable : StorageError::Kind::busy,
                                    "no database connection became free");
            // Short slices, so the end of a back-off is noticed without a wake-up of its own.
            freed.wait_until (guard, std::min (deadline, now + std::chrono::milliseconds (50)));
        }
    }

    Usage usage() const
    {
        std::lock_guard<std::mutex> guard (lock);
        return { options.size, inUse, options.size - empty, waits, connectFailures };
    }

private:
    //==============================================================================
    Options options;
    Factory factory;
    Clock& clock;

    mutable std::mutex lock;
    std::condition_variable freed;
    std::vector<std::unique_ptr<Connection>> idle;
    unsigned empty = 0, inUse = 0;
    unsigned long long waits = 0, connectFailures = 0;
    std::chrono::milliseconds backoff { 0 };
    std::chrono::steady_clock::time_point nextAttempt {};

    bool inBackoff() const { return backoff.count() > 0 && clock.steadyNow() < nextAttempt; }

    Lease connectInto (std::unique_lock<std::mutex>& guard)
    {
        --empty;
        ++inUse;
        guard.unlock();
        try
        {
            auto c = factory();
            guard.lock();
            backoff = std::chrono::milliseconds (0);
            guard.unlock();
            return Lease (*this, std::move (c));
        }
        catch (...)
        {
            guard.lock();
            --inUse;
            ++empty;
            ++connectFailures;
            backoff = backoff.count() == 0 ? options.firstBackoff : std::min (options.maxBackoff, backoff * 2);
            nextAttempt = clock.steadyNow() + backoff;
            guard.unlock();
            freed.notify_one();
            throw;
        }
    }

    void giveBack (std::unique_ptr<Connection> connection)
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            --inUse;
            idle.push_back (std::move (connection));
        }
        freed.notify_one();
    }
};

} // namespace kalmora::server
