#pragma once

#include <chrono>
#include <cstdint>

namespace kalmora::server
{

/** How a storage is opened: its connections, how long it may wait, how long a log-in lasts. */
struct StorageOptions
{
    unsigned poolSize = 1;
    /** How long a statement or a wait for a connection may take. */
    std::chrono::milliseconds timeout { 1500 };
    /** A log-in not used for this long has ended. */
    std::int64_t logInLifetimeSeconds = 30 * 86400;
};

} // namespace kalmora::server
