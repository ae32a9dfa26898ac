#pragma once

#include <JuceHeader.h>

//==============================================================================
/** The game server's base address, built once from the settings; request
    addresses are this base followed by an endpoint's file name. */
class ServerAddress
{
public:
    /** The base address: the server-address setting followed by "/Kalmora/" (once). */
    static const juce::URL& get();

    /** Points every later request at another server; for tests only. */
    static void overrideForTesting (const juce::URL& base);

    /** The base address for a server address such as "http://host:port", given with or without the
        endpoints' folder ("http://host:port/Kalmora/"). */
    static juce::URL fromServerAddress (juce::String address);

private:
    static juce::URL& storage();
};

/** The constant base address of every game-server request. */
extern const juce::URL& serverBaseUrl;
