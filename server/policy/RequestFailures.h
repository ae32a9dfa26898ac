#pragma once

#include "server/http/Metrics.h"

#include <chrono>
#include <exception>
#include <mutex>

namespace kalmora::server
{

/** The one path of a request that failed on an exception, whichever part answers it: logged at most once a
    second with a count of those left out (an outage fails every request the same way), counted in the metrics
    by kind, and answered 503 when the database cannot answer now (unavailable, busy, full), so that a load
    balancer may send the player elsewhere, else 500. */
class RequestFailures
{
public:
    explicit RequestFailures (Metrics* metrics = nullptr);

    /** What a client is told of a request that failed. */
    static constexpr const char* sentence = "Something went wrong on the server, please try again";

    /** Logs and counts the failure; returns the status to answer it with. */
    int record (const std::exception& e);

private:
    //==============================================================================
    Metrics* const metrics;
    std::mutex lock;
    std::chrono::steady_clock::time_point lastLogged {};
    unsigned long long notLogged = 0;
};

} // namespace kalmora::server
