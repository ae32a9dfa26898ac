/*
 * Supplies the real Clock: one object without state of its own that reads the system's wall or
 * steady clock afresh at each call.
 */
#include "server/base/Clock.h"

namespace kalmora::server
{

namespace
{
    class SystemClock : public Clock
    {
    public:
        std::int64_t unixSeconds() const override
        {
            return std::chrono::duration_cast<std::chrono::seconds> (
                       std::chrono::system_clock::now().time_since_epoch())
                .count();
        }

        std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
    };
}

Clock& Clock::system()
{
    // Constructed once, at the first call, even if several threads arrive together.
    static SystemClock clock;
    return clock;
}

} // namespace kalmora::server
