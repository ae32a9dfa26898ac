#pragma once

#include "server/base/Clock.h"

namespace kalmora::server
{

//==============================================================================
/** A clock that moves only when a test says so; both readings advance together. */
class ManualClock : public Clock
{
public:
    explicit ManualClock (std::int64_t startUnixSeconds = 1'700'000'000) : start (startUnixSeconds), seconds (startUnixSeconds) {}

    std::int64_t unixSeconds() const override { return seconds.load(); }

    std::chrono::steady_clock::time_point steadyNow() const override
    {
        return std::chrono::steady_clock::time_point (std::chrono::seconds (seconds.load() - start));
    }

    void advance (std::chrono::seconds by) { seconds += by.count(); }

private:
    const std::int64_t start;
    std::atomic<std::int64_t> seconds;
};

} // namespace kalmora::server
