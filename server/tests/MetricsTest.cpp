/*
 * Reads the server's metrics text back through a strict little parser and checks the numbers in
 * it. The parser fills one map of samples and one of family types, brings labels into a fixed
 * order so that look-ups do not depend on it, and records breaches of the format as test failures
 * while reading on. One test compares two scrapes of a running server taken around known requests,
 * another feeds a Metrics object directly with chosen values, and the last asks the health page.
 */
#include "TestServer.h"

#include "server/http/Metrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <tuple>
#include <vector>

namespace kalmora::server
{

namespace
{
    /** A sample's name with its labels in one order: the format lets them come in any. Checks their syntax. */
    std::string canonical (const std::string& sample)
    {
        // For example m{b="2",a="1"} becomes m{a="1",b="2"}, while a name without braces is
        // returned as it is.
        const auto brace = sample.find ('{');
        if (brace == std::string::npos)
            return sample;
        std::vector<std::string> labels;
        // The index of the closing brace; the labels lie strictly between the two braces.
        const auto end = sample.size() - 1;
        EXPECT_EQ (sample[end], '}') << sample;
        for (auto at = brace + 1; at < end;)
        {
            // The label's name runs up to this point and its value starts two characters on. If
            // nothing is found the sum wraps round, which does no harm because both tests below
            // look at quote first.
            const auto quote = sample.find ("=\"", at);
            auto close = quote + 2;
            // A backslash takes the next character with it, so an escaped quote inside a value
            // does not end the value.
            while (quote != std::string::npos && close < end && sample[close] != '"')
                close += sample[close] == '\\' ? 2 : 1;
            if (quote == std::string::npos || close >= end)
            {
                // Records the failure and goes on, so the caller still gets a name to store.
                ADD_FAILURE() << "bad labels: " << sample;
                return sample;
            }
            labels.push_back (sample.substr (at, close + 1 - at));
            at = close + 1;
            // A comma is stepped over before the next label. One directly before the closing brace
            // is accepted too, as the format allows it.
            if (at < end)
            {
                EXPECT_EQ (sample[at], ',') << sample;
                ++at;
            }
        }
        std::sort (labels.begin(), labels.end());
        std::string out = sample.substr (0, brace + 1);
        // The first label is recognised by its address, not its text, so every later one gets a
        // comma even if two are equal.
        for (const auto& label : labels)
            out += (&label == &labels.front() ? "" : ",") + label;
        return out + "}";
    }

    /** What a scrape holds: every sample by its full name with labels, and each family's type. */
    struct Scrape
    {
        std::map<std::string, double> samples;
        std::map<std::string, std::string> types;
    };

    /** Checks the text against the exposition format as it reads it; failures are test failures. */
    Scrape parse (const std::string& text)
    {
        Scrape scrape;
        std::set<std::string> helped;
        std::istringstream lines (text);
        std::string line;
        while (std::getline (lines, line))
        {
            if (line.rfind ("# HELP ", 0) == 0)
            {
                // "# HELP " is seven characters long, so the name starts at 7 and runs to the next
                // space.
                const auto name = line.substr (7, line.find (' ', 7) - 7);
                EXPECT_TRUE (helped.insert (name).second) << "HELP twice for " << name;
                continue;
            }
            if (line.rfind ("# TYPE ", 0) == 0)
            {
                std::istringstream words (line.substr (7));
                std::string name, type;
                words >> name >> type;
                EXPECT_TRUE (type == "counter" || type == "gauge" || type == "histogram") << line;
                EXPECT_TRUE (scrape.types.emplace (name, type).second) << "TYPE twice for " << name;
                continue;
            }
            // Stricter than the format, which lets readers skip blank lines and other comments:
            // here the server is expected to write neither.
            if (line.empty() || line[0] == '#')
            {
                ADD_FAILURE() << "stray line: " << line;
                continue;
            }
            // The last space is the one before the value, as label values may contain spaces
            // themselves. This takes for granted that no timestamp follows the value.
            const auto space = line.rfind (' ');
            const auto sample = canonical (line.substr (0, space));
            const auto name = sample.substr (0, sample.find ('{'));
            EXPECT_TRUE (std::all_of (name.begin(), name.end(), [] (char c) { return std::isalnum ((unsigned char) c) || c == '_' || c == ':'; }))
                << name;
            // A sample belongs to a family declared before it (a histogram's under its three suffixes).
            std::string family = name;
            // A name that is itself declared is left whole, so a counter may end in "_count".
            // Otherwise kalmora_request_duration_seconds_count leads to the histogram
            // kalmora_request_duration_seconds.
            for (const std::string suffix : { "_bucket", "_sum", "_count" })
                if (! scrape.types.count (family) && family.size() > suffix.size()
                    && family.compare (family.size() - suffix.size(), suffix.size(), suffix) == 0)
                    family = family.substr (0, family.size() - suffix.size());
            EXPECT_TRUE (scrape.types.count (family)) << "no TYPE before " << sample;
            const auto value = line.substr (space + 1);
            double number = 0;
            // A number, or one of the three words the format spells so.
            if (value.find_first_of ("aAfFiInN") != std::string::npos)
            {
                // stod would also take other spellings, such as "nan" or "inf", so the exact word
                // is checked here. A number like 1e-05 has none of the letters searched for and
                // skips this.
                EXPECT_TRUE (value == "NaN" || value == "+Inf" || value == "-Inf") << line;
            }
            EXPECT_NO_THROW (number = std::stod (value)) << line;
            // Counters and histogram parts may not be negative. NaN fails the comparison as well,
            // so only a gauge can report it.
            if (scrape.types[family] != "gauge")
            {
                EXPECT_GE (number, 0) << line;
            }
            // The key has its labels sorted, so the same series written twice with its labels in
            // another order is still caught.
            EXPECT_TRUE (scrape.samples.emplace (sample, number).second) << "twice: " << sample;
        }
        return scrape;
    }

    // The name asked for is brought into the same label order as the stored ones, so tests may
    // write labels in any order. A missing sample is a test failure and yields -1, which lets the
    // test run on.
    double sample (const Scrape& s, const std::string& name)
    {
        const auto found = s.samples.find (canonical (name));
        EXPECT_NE (found, s.samples.end()) << name;
        return found == s.samples.end() ? -1 : found->second;
    }
}

//==============================================================================
TEST (Metrics, ScrapesFollowTheFormatAndCountersOnlyGrow)
{
    auto settings = TestServer::defaults();
    settings.metricsHost = "127.0.0.1";
    // Port 0 lets the system pick a free port.
    settings.metricsPort = 0;
    TestServer server (settings);
    const auto c = server.client();
    const auto scrape = [&] {
        const auto answer = server.metricsClient().postRaw ("metrics", "", "GET");
        EXPECT_EQ (answer.status, 200);
        return parse (answer.body);
    };

    // This scrape must already list the GetSubject.php series, though the test has sent no such
    // request yet, because looking up a missing sample fails.
    const auto before = scrape();
    for (int i = 0; i < 3; ++i)
        c.post ("GetSubject.php");
    // The wrong password still has to be hashed, which accounts for the single hash wait expected
    // below.
    c.post ("LogIn.php", { { "username", "Anonymous" }, { "password", "wrong" }, { "deviceid", "d" } });
    // The Origin header marks the request as coming from a web page. It is refused, and counts
    // both as a 4xx of its endpoint and under the refusal reason web_page.
    c.withHeaders ({ "Origin: https://example.org" }).post ("GetSubject.php");
    // The browser game's pages, the gallery's and any other path each count under an endpoint of their own.
    const auto root = server.rootClient();
    EXPECT_EQ (root.postRaw ("login", "", "GET").status, 200);
    EXPECT_EQ (root.postRaw ("guess/12345", "", "GET").status, 404);
    EXPECT_EQ (root.postRaw ("players", "", "GET").status, 200);
    EXPECT_EQ (root.postRaw ("nothing/here", "", "GET").status, 404);
    const auto after = scrape();

    EXPECT_EQ (sample (after, "kalmora_requests_total{endpoint=\"GetSubject.php\",class=\"2xx\"}")
                   - sample (before, "kalmora_requests_total{endpoint=\"GetSubject.php\",class=\"2xx\"}"), 3);
    EXPECT_EQ (sample (after, "kalmora_requests_total{endpoint=\"GetSubject.php\",class=\"4xx\"}"), 1);
    EXPECT_EQ (sample (after, "kalmora_refused_requests_total{reason=\"web_page\"}"), 1);
    // "login" and "guess/12345" give web one 2xx and one 4xx, "players" gives pages its 2xx, and
    // "nothing/here" gives other its 4xx. The 4xx of pages must be present although it is 0.
    for (const auto& [endpoint, answerClass, count] : { std::tuple { "web", "2xx", 1 }, { "web", "4xx", 1 }, { "pages", "2xx", 1 },
                                                        { "pages", "4xx", 0 }, { "other", "4xx", 1 } })
    {
        EXPECT_EQ (sample (after, std::string ("kalmora_requests_total{endpoint=\"") + endpoint + "\",class=\"" + answerClass + "\"}"),
                   count) << endpoint << " " << answerClass;
    }
    // Three served requests and the refused one: refusals are timed too.
    EXPECT_EQ (sample (after, "kalmora_request_duration_seconds_count{endpoint=\"GetSubject.php\"}"), 4);
    EXPECT_EQ (sample (after, "kalmora_password_hash_wait_seconds_count"), 1);
    EXPECT_GE (sample (after, "kalmora_database_connections_open"), 1);
    EXPECT_GE (sample (after, "kalmora_open_connections"), 0);
    EXPECT_EQ (after.types.at ("kalmora_request_duration_seconds"), "histogram");

    // Counters and histogram parts never go down; buckets add up to the count.
    for (const auto& [name, value] : after.samples)
    {
        // Finds the family as the parser does, since types are stored by family and not by sample.
        std::string family = name.substr (0, name.find ('{'));
        for (const std::string suffix : { "_bucket", "_sum", "_count" })
            if (! after.types.count (family) && family.size() > suffix.size()
                && family.compare (family.size() - suffix.size(), suffix.size(), suffix) == 0)
                family = family.substr (0, family.size() - suffix.size());
        // Gauges may fall, and a series that appeared only after the first scrape has nothing to
        // be compared with.
        if (after.types.at (family) != "gauge" && before.samples.count (name))
        {
            EXPECT_GE (value, before.samples.at (name)) << name;
        }
    }
    // Each histogram series has a sum, and its count is its +Inf bucket's.
    int histograms = 0;
    for (const auto& [name, value] : after.samples)
    {
        // Without labels the brace counts as standing at the end of the name, so both forms can be
        // cut the same way.
        const auto brace = std::min (name.find ('{'), name.size());
        const std::string suffix = "_count";
        // Cuts six characters before the brace. The inner min keeps a name shorter than the suffix
        // from wrapping below zero; whether those characters really were "_count" is checked next.
        const auto family = name.substr (0, brace - std::min (brace, suffix.size()));
        if (name.compare (family.size(), suffix.size(), suffix) != 0 || ! after.types.count (family)
            || after.types.at (family) != "histogram")
            continue;
        // The labels without their braces plus a comma, ready for le to follow: {endpoint="web"}
        // leads to the bucket {endpoint="web",le="+Inf"}.
        const auto labels = brace < name.size() ? name.substr (brace + 1, name.size() - brace - 2) + "," : "";
        EXPECT_EQ (sample (after, family + "_bucket{" + labels + "le=\"+Inf\"}"), value) << name;
        EXPECT_TRUE (after.samples.count (family + "_sum" + name.substr (brace))) << name;
        ++histograms;
    }
    // One duration histogram for each route label, used or not, and the password hash wait, which
    // has no labels.
    EXPECT_EQ (histograms, 1 + (int) server.routes().labels().size());

    // Buckets are cumulative: each counts every duration up to its bound, so the values can only
    // rise along the list and the last one holds all 4 requests.
    double previous = 0;
    for (const auto* le : { "0.0005", "0.001", "0.0025", "0.005", "0.01", "0.025", "0.05", "0.1",
                            "0.25", "0.5", "1", "2.5", "5", "+Inf" })
    {
        const auto bucket = sample (after, std::string ("kalmora_request_duration_seconds_bucket{endpoint=\"GetSubject.php\",le=\"") + le + "\"}");
        EXPECT_GE (bucket, previous) << le;
        previous = bucket;
    }
    EXPECT_EQ (previous, 4);
}

TEST (Metrics, ValuesOwnedElsewhereAreReadAtEachScrapeAndABoundCountsInItsBucket)
{
    Metrics metrics;
    double connections = 3;
    // The callback holds a reference to the local variable and is asked again at each render,
    // which is why the change to 5 at the end shows up.
    metrics.addGauge ({ "kalmora_test_connections", "Connections now.", "gauge", [&] { return connections; } });
    metrics.addGauge ({ "kalmora_test_failures_total", "Failures so far.", "counter", [] { return 7.0; } });
    metrics.addGauge ({ "kalmora_test_unreadable", "A value whose owner cannot answer.", "gauge",
                        [] { return std::numeric_limits<double>::quiet_NaN(); } });
    // The first argument of request is a position in this list, so both requests below count for
    // GetSubject.php and "other" stays at 0.
    metrics.addEndpoints ({ "GetSubject.php", "other" });
    // 500 microseconds is exactly the bound 0.0005, and 501 is the first value past it. The bucket
    // 0.001 then reads 2, as it includes the one below, and the sum is 1001 microseconds, or
    // 0.001001 seconds.
    metrics.request (0, 200, std::chrono::microseconds (500));
    metrics.request (0, 503, std::chrono::microseconds (501));
    metrics.refused (Metrics::Refusal::hashQueueFull);
    metrics.databaseError ("busy");
    // A kind without a series of its own is counted as "other".
    metrics.databaseError ("something else");

    const auto text = metrics.render();
    EXPECT_NE (text.find ("# HELP kalmora_test_unreadable A value whose owner cannot answer.\n"), std::string::npos) << text;
    const auto first = parse (text);
    EXPECT_EQ (first.types.at ("kalmora_test_connections"), "gauge");
    EXPECT_EQ (first.types.at ("kalmora_test_failures_total"), "counter");
    EXPECT_EQ (sample (first, "kalmora_test_failures_total"), 7);
    // NaN is equal to nothing, not even itself, so it cannot stand in the table of expected values
    // below.
    EXPECT_TRUE (std::isnan (sample (first, "kalmora_test_unreadable")));
    const std::string endpoint = "{endpoint=\"GetSubject.php\"";
    for (const auto& [name, value] : std::initializer_list<std::pair<std::string, double>> {
             { "kalmora_test_connections", 3 },
             { "kalmora_requests_total" + endpoint + ",class=\"2xx\"}", 1 },
             { "kalmora_requests_total" + endpoint + ",class=\"5xx\"}", 1 },
             { "kalmora_requests_total{endpoint=\"other\",class=\"2xx\"}", 0 },
             // A duration at a bucket's bound counts in it; one just above, in the next.
             { "kalmora_request_duration_seconds_bucket" + endpoint + ",le=\"0.0005\"}", 1 },
             { "kalmora_request_duration_seconds_bucket" + endpoint + ",le=\"0.001\"}", 2 },
             { "kalmora_request_duration_seconds_sum" + endpoint + "}", 0.001001 },
             { "kalmora_request_duration_seconds_count" + endpoint + "}", 2 },
             { "kalmora_password_hash_wait_seconds_count", 0 },
             { "kalmora_refused_requests_total{reason=\"hash_queue_full\"}", 1 },
             { "kalmora_refused_requests_total{reason=\"web_page\"}", 0 },
             { "kalmora_database_errors_total{kind=\"busy\"}", 1 },
             { "kalmora_database_errors_total{kind=\"other\"}", 1 },
             { "kalmora_database_errors_total{kind=\"unavailable\"}", 0 } })
    {
        // Allows for the last digits, since the sum has been through decimal text.
        EXPECT_DOUBLE_EQ (sample (first, name), value) << name;
    }

    connections = 5;
    EXPECT_EQ (sample (parse (metrics.render()), "kalmora_test_connections"), 5);
}

TEST (Metrics, HealthTellsWhetherTheDatabaseAnswers)
{
    TestServer server;
    // The health page lies at the root, outside the /Kalmora/ prefix.
    const auto answer = server.rootClient().postRaw ("healthz", "", "GET");
    EXPECT_EQ (answer.status, 200);
    EXPECT_EQ (answer.body, "ok");
}

} // namespace kalmora::server
