/*
 * Times the same log-in request in two ways against one local recording server: through
 * DatabaseCommunication and through JUCE's URL stream. The first needs a running message loop,
 * because the answer arrives as a message, so main() sets up JUCE before any benchmark runs.
 */
#include "net/DatabaseCommunication.h"
#include "tests/support/RecordingServer.h"

#include <benchmark/benchmark.h>

//==============================================================================
namespace
{
    RecordingServer& server()
    {
        // Created on first use and then shared by both benchmarks.
        static RecordingServer s;
        return s;
    }

    juce::URL logInUrl()
    {
        return juce::URL (juce::String (server().address()) + "/Kalmora/LogIn.php")
                   .withParameter ("username", "Anonymous")
                   .withParameter ("password", "secret")
                   .withParameter ("deviceid", "0123456789abcdef0123456789abcdef");
    }

    void pumpUntil (const bool& done)
    {
        // Dispatches messages in short turns until the callback, run by this same loop, sets the
        // flag.
        while (! done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (0);
    }
}

//==============================================================================
// One request through the service, answer delivered on the message thread.
static void BM_DatabaseCommunicationRoundTrip (benchmark::State& state)
{
    DatabaseCommunication service;
    const auto url = logInUrl();

    for (auto _ : state)
    {
        bool done = false;
        service.sendRequest (url, [&done] (juce::String answer) { benchmark::DoNotOptimize (answer); done = true; });
        // The callback holds a reference to this iteration's flag, so the iteration must not end
        // before the answer has come.
        pumpUntil (done);
    }

    server().clearRequests();
}
// Real time is measured because much of a round trip is spent waiting, which CPU time would leave
// out.
BENCHMARK (BM_DatabaseCommunicationRoundTrip)->Unit (benchmark::kMillisecond)->UseRealTime();

// The same exchange through JUCE's own URL stream, for comparison.
static void BM_JuceUrlStreamRoundTrip (benchmark::State& state)
{
    const auto url = logInUrl();

    for (auto _ : state)
    {
        int status = 0;
        auto stream = url.createInputStream (juce::URL::InputStreamOptions (juce::URL::ParameterHandling::inPostData)
                                                 .withConnectionTimeoutMs (10000)
                                                 .withStatusCode (&status)
                                                 .withNumRedirectsToFollow (5));
        // Reads the whole body, so that both benchmarks time a complete answer. A failed
        // connection gives a null stream and counts as an empty string.
        benchmark::DoNotOptimize (stream != nullptr ? stream->readEntireStreamAsString() : juce::String());
    }

    server().clearRequests();
}
BENCHMARK (BM_JuceUrlStreamRoundTrip)->Unit (benchmark::kMillisecond)->UseRealTime();

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
