#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kalmora::server
{

/** The server's figures in Prometheus' text format: requests by endpoint and answer class, a latency
    histogram per endpoint, the password-hash queue, the database pool, errors, connections, and requests
    refused by reason. Counting is lock-free; gauges are read from their owners when scraped. */
class Metrics
{
public:
    enum class Refusal
    {
        logInFailures, logInsPerAddress, accountsPerAddress, uploadsPerPlayer, guessesPerPlayer,
        wrongGuessesPerCreation, webPage, hashQueueFull, nameLookUpsPerAddress, reportsPerAddress, count
    };

    /** A value read when scraped. */
    struct Gauge
    {
        std::string name, help, type;   // type "gauge" or "counter"
        std::function<double()> read;
    };

    Metrics();

    /** One answered request: its target (counted under its route's label), status and duration. */
    void request (std::string_view target, int status, std::chrono::microseconds took);
    void refused (Refusal reason);
    void databaseError (const char* kind);
    /** Time a password hash waited in the queue before it started. */
    void hashWaited (std::chrono::microseconds waited);

    /** Adds values owned elsewhere (pool, connections, queue length). Not thread-safe: call before serving. */
    void addGauge (Gauge gauge);

    /** The exposition text (version 0.0.4). */
    std::string render() const;

private:
    //==============================================================================
    static constexpr std::array<double, 13> bounds { 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5 };

    /** Cumulative buckets are made when rendering; these count each observation once. */
    struct Histogram
    {
        std::array<std::atomic<unsigned long long>, bounds.size() + 1> buckets {};
        std::atomic<unsigned long long> microseconds { 0 };

        void observe (std::chrono::microseconds value);
        void render (std::string& out, const std::string& name, const std::string& labels) const;
    };

    static constexpr int answerClasses = 5;   // 1xx..5xx
    struct Endpoint
    {
        std::array<std::atomic<unsigned long long>, answerClasses> answers {};
        Histogram latency;
    };

    std::vector<Endpoint> perEndpoint;
    std::array<std::atomic<unsigned long long>, (size_t) Refusal::count> refusals {};
    std::array<std::atomic<unsigned long long>, 4> databaseErrors {};
    Histogram hashWait;
    std::vector<Gauge> gauges;
};

} // namespace kalmora::server
