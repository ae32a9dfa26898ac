#include "server/http/Metrics.h"

#include "server/http/Routes.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kalmora::server
{

namespace
{
    const char* const refusalNames[] = { "log_in_failures", "log_ins_per_address", "accounts_per_address",
                                         "uploads_per_player", "guesses_per_player", "wrong_guesses_per_creation",
                                         "web_page", "hash_queue_full", "name_look_ups_per_address",
                                         "reports_per_address" };

    const char* const errorKinds[] = { "unavailable", "busy", "full", "other" };

    std::string number (double v)
    {
        if (std::isinf (v))
            return v > 0 ? "+Inf" : "-Inf";
        // A gauge whose owner could not be read just now (the database).
        if (std::isnan (v))
            return "NaN";
        // The shortest text that reads back as the same value, without an exponent.
        char text[400];
        const auto end = std::to_chars (text, text + sizeof (text), v, std::chars_format::fixed).ptr;
        return std::string (text, end);
    }

    void header (std::string& out, const std::string& name, const char* type, const char* help)
    {
        out += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
}

//==============================================================================
Metrics::Metrics() : perEndpoint (Routes::labels().size())
{
}

void Metrics::Histogram::observe (std::chrono::microseconds value)
{
    const double seconds = (double) value.count() / 1e6;
    size_t bucket = 0;
    while (bucket < bounds.size() && seconds > bounds[bucket])
        ++bucket;
    buckets[bucket].fetch_add (1, std::memory_order_relaxed);
    microseconds.fetch_add ((unsigned long long) std::max<long long> (0, value.count()), std::memory_order_relaxed);
}

void Metrics::Histogram::render (std::string& out, const std::string& name, const std::string& labels) const
{
    const auto separator = labels.empty() ? "" : ",";
    unsigned long long cumulative = 0;
    for (size_t i = 0; i <= bounds.size(); ++i)
    {
        cumulative += buckets[i].load (std::memory_order_relaxed);
        out += name + "_bucket{" + labels + separator + "le=\"" + (i < bounds.size() ? number (bounds[i]) : "+Inf") + "\"} "
             + std::to_string (cumulative) + "\n";
    }
    const auto braces = labels.empty() ? std::string() : "{" + labels + "}";
    out += name + "_sum" + braces + " " + number ((double) microseconds.load (std::memory_order_relaxed) / 1e6) + "\n";
    // The count is the +Inf bucket's, so a scrape never sees them disagree.
    out += name + "_count" + braces + " " + std::to_string (cumulative) + "\n";
}

void Metrics::request (std::string_view target, int status, std::chrono::microseconds took)
{
    auto& e = perEndpoint[Routes::labelIndex (Routes::find (Routes::split (target).path))];
    const int answerClass = std::min (std::max (status / 100, 1), answerClasses) - 1;
    e.answers[(size_t) answerClass].fetch_add (1, std::memory_order_relaxed);
    e.latency.observe (took);
}

void Metrics::refused (Refusal reason)
{
    refusals[(size_t) reason].fetch_add (1, std::memory_order_relaxed);
}

void Metrics::databaseError (const char* kind)
{
    for (size_t i = 0; i < databaseErrors.size(); ++i)
        if (std::strcmp (kind, errorKinds[i]) == 0)
            return (void) databaseErrors[i].fetch_add (1, std::memory_order_relaxed);
    databaseErrors.back().fetch_add (1, std::memory_order_relaxed);
}

void Metrics::hashWaited (std::chrono::microseconds waited)
{
    hashWait.observe (waited);
}

void Metrics::addGauge (Gauge gauge)
{
    gauges.push_back (std::move (gauge));
}

std::string Metrics::render() const
{
    std::string out;
    const auto& names = Routes::labels();

    header (out, "kalmora_requests_total", "counter", "Requests answered, by endpoint and answer class.");
    for (size_t i = 0; i < names.size(); ++i)
        for (int c = 0; c < answerClasses; ++c)
            out += "kalmora_requests_total{endpoint=\"" + std::string (names[i]) + "\",class=\"" + std::to_string (c + 1) + "xx\"} "
                 + std::to_string (perEndpoint[i].answers[(size_t) c].load (std::memory_order_relaxed)) + "\n";

    header (out, "kalmora_request_duration_seconds", "histogram", "Time from a request's header to its answer, by endpoint.");
    for (size_t i = 0; i < names.size(); ++i)
        perEndpoint[i].latency.render (out, "kalmora_request_duration_seconds", "endpoint=\"" + std::string (names[i]) + "\"");

    header (out, "kalmora_refused_requests_total", "counter", "Requests refused by throttling, quotas and other limits, by reason.");
    for (size_t i = 0; i < refusals.size(); ++i)
        out += std::string ("kalmora_refused_requests_total{reason=\"") + refusalNames[i] + "\"} "
             + std::to_string (refusals[i].load (std::memory_order_relaxed)) + "\n";

    header (out, "kalmora_database_errors_total", "counter", "Requests that failed in the database, by kind.");
    for (size_t i = 0; i < databaseErrors.size(); ++i)
        out += std::string ("kalmora_database_errors_total{kind=\"") + errorKinds[i] + "\"} "
             + std::to_string (databaseErrors[i].load (std::memory_order_relaxed)) + "\n";

    header (out, "kalmora_password_hash_wait_seconds", "histogram", "Time a password hash waited in the queue before it started.");
    hashWait.render (out, "kalmora_password_hash_wait_seconds", "");

    for (const auto& g : gauges)
    {
        out += "# HELP " + g.name + " " + g.help + "\n# TYPE " + g.name + " " + g.type + "\n";
        out += g.name + " " + number (g.read()) + "\n";
    }
    return out;
}

} // namespace kalmora::server
