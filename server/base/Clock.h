#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace kalmora::server
{

/** Where the server reads the time: the system's clocks in production, a clock that tests move by hand.
    Wall time (Unix seconds) goes into the database; the steady clock measures waits and back-offs. */
class Clock
{
public:
    virtual ~Clock() = default;

    virtual std::int64_t unixSeconds() const = 0;
    virtual std::chrono::steady_clock::time_point steadyNow() const = 0;

    /** The system's clocks; lives for the whole process. */
    static Clock& system();
};

} // namespace kalmora::server
