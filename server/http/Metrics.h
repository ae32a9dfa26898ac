#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace prometheus
{
class Counter;
class Histogram;
class Registry;
}

namespace kalmora::server
{

/** The server's figures in Prometheus' text format: requests by endpoint and answer class, a latency
    histogram per endpoint, the password-hash queue, the database pool, errors, connections, and requests
    refused by reason. Each series is looked up once, when made; gauges are read from their owners when scraped. */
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
    ~Metrics();

    /** The endpoints requests are counted under, as the route table labels them. Call once, before serving. */
    void addEndpoints (const std::vector<std::string>& labels);

    /** One answered request: the index of its endpoint's label, its status and duration. */
    void request (std::size_t endpoint, int status, std::chrono::microseconds took);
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
    static constexpr int answerClasses = 5;   // 1xx..5xx
    struct Endpoint
    {
        std::array<prometheus::Counter*, answerClasses> answers {};
        prometheus::Histogram* latency = nullptr;
    };

    std::unique_ptr<prometheus::Registry> registry;
    // The registry owns the series; these point at them so counting never looks a label set up.
    std::vector<Endpoint> perEndpoint;
    std::array<prometheus::Counter*, (size_t) Refusal::count> refusals {};
    std::array<prometheus::Counter*, 4> databaseErrors {};
    prometheus::Histogram* hashWait = nullptr;
    std::vector<Gauge> gauges;
};

} // namespace kalmora::server
