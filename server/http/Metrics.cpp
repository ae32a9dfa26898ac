/*
 * Keeps request, refusal, database error and hash wait figures in a Prometheus registry and
 * renders them as text. The constructor and addEndpoints() create the series up front and keep
 * plain pointers to them, so recording an event is an array access and an update. The pointers
 * refer to metrics the registry owns and are good only while it lives. addEndpoints() has to come
 * before the first request(), which indexes its table unchecked.
 */
#include "server/http/Metrics.h"


#include <prometheus/counter.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <algorithm>
#include <cstring>

namespace kalmora::server
{

namespace
{
    // Indexed by the numeric value of Refusal, so the order here must follow that enumeration; a
    // swapped pair would count under the wrong reason.
    const char* const refusalNames[] = { "log_in_failures", "log_ins_per_address", "accounts_per_address",
                                         "uploads_per_player", "guesses_per_player", "wrong_guesses_per_creation",
                                         "web_page", "hash_queue_full", "name_look_ups_per_address",
                                         "reports_per_address" };

    // databaseError() matches its argument against these texts, and the position found selects the
    // counter.
    const char* const errorKinds[] = { "unavailable", "busy", "full", "other" };

    // Upper limits in seconds, in ascending order: a 3 ms request first counts in the 0.005
    // bucket, and anything above 5 s only in the implicit +Inf one.
    const prometheus::Histogram::BucketBoundaries bounds { 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                           0.25, 0.5, 1, 2.5, 5 };

    double seconds (std::chrono::microseconds value)
    {
        // A negative duration counts as zero; 2500 microseconds become 0.0025.
        return (double) std::max<long long> (0, value.count()) / 1e6;
    }
}

//==============================================================================
Metrics::Metrics()
    : registry (std::make_unique<prometheus::Registry>())
{
    auto& refusedFamily = prometheus::BuildCounter().Name ("kalmora_refused_requests_total")
                        .Help ("Requests refused by throttling, quotas and other limits, by reason.").Register (*registry);
    // Adding every series now makes each reason show up as 0 before its first refusal.
    for (size_t i = 0; i < refusals.size(); ++i)
        refusals[i] = &refusedFamily.Add ({ { "reason", refusalNames[i] } });

    auto& errorFamily = prometheus::BuildCounter().Name ("kalmora_database_errors_total")
                       .Help ("Requests that failed in the database, by kind.").Register (*registry);
    for (size_t i = 0; i < databaseErrors.size(); ++i)
        databaseErrors[i] = &errorFamily.Add ({ { "kind", errorKinds[i] } });

    hashWait = &prometheus::BuildHistogram().Name ("kalmora_password_hash_wait_seconds")
                    .Help ("Time a password hash waited in the queue before it started.").Register (*registry)
                    .Add ({}, bounds);
}

Metrics::~Metrics() = default;

void Metrics::addEndpoints (const std::vector<std::string>& labels)
{
    auto& requests = prometheus::BuildCounter().Name ("kalmora_requests_total")
                         .Help ("Requests answered, by endpoint and answer class.").Register (*registry);
    auto& durations = prometheus::BuildHistogram().Name ("kalmora_request_duration_seconds")
                          .Help ("Time from a request's header to its answer, by endpoint.").Register (*registry);
    // A label's position becomes the endpoint number that request() takes. Nothing locks this
    // table, so it must not be resized while requests are being recorded.
    perEndpoint.resize (labels.size());
    for (size_t i = 0; i < labels.size(); ++i)
    {
        for (int c = 0; c < answerClasses; ++c)
            perEndpoint[i].answers[(size_t) c] = &requests.Add ({ { "endpoint", labels[i] }, { "class", std::to_string (c + 1) + "xx" } });
        perEndpoint[i].latency = &durations.Add ({ { "endpoint", labels[i] } }, bounds);
    }
}

void Metrics::request (std::size_t endpoint, int status, std::chrono::microseconds took)
{
    auto& e = perEndpoint[endpoint];
    // Status 404 gives 4, then slot 3, labelled "4xx"; the clamp keeps odd statuses inside the
    // array, so 0 lands in "1xx".
    const int answerClass = std::min (std::max (status / 100, 1), answerClasses) - 1;
    e.answers[(size_t) answerClass]->Increment();
    e.latency->Observe (seconds (took));
}

void Metrics::refused (Refusal reason)
{
    refusals[(size_t) reason]->Increment();
}

void Metrics::databaseError (const char* kind)
{
    for (size_t i = 0; i < databaseErrors.size(); ++i)
        if (std::strcmp (kind, errorKinds[i]) == 0)
            return databaseErrors[i]->Increment();
    // A kind that matches no name is counted in the last slot.
    databaseErrors.back()->Increment();
}

void Metrics::hashWaited (std::chrono::microseconds waited)
{
    hashWait->Observe (seconds (waited));
}

void Metrics::addGauge (Gauge gauge)
{
    // The list has no lock, so add gauges before render() can run on another thread.
    gauges.push_back (std::move (gauge));
}

std::string Metrics::render() const
{
    // Collect() returns a snapshot, so the families appended below never enter the registry.
    auto families = registry->Collect();
    // Values owned elsewhere are read now, into families of this scrape alone, so two scrapes at once
    // share nothing; some are counters, which the library's Counter could not be set to.
    for (const auto& g : gauges)
    {
        prometheus::ClientMetric value;
        // Any type other than "counter" is rendered as a gauge.
        const auto isCounter = g.type == "counter";
        (isCounter ? value.counter.value : value.gauge.value) = g.read();
        families.push_back ({ g.name, g.help, isCounter ? prometheus::MetricType::Counter : prometheus::MetricType::Gauge, { value } });
    }
    auto text = prometheus::TextSerializer().Serialize (families);

    // A gauge whose owner could not be read just now (the database): the format spells it NaN.
    for (auto at = text.find (" Nan\n"); at != std::string::npos; at = text.find (" Nan\n", at + 5))
        text.replace (at + 1, 3, "NaN");
    return text;
}

} // namespace kalmora::server
