#include "net/ServerAddress.h"
#include "app/Settings.h"

//==============================================================================
juce::URL& ServerAddress::storage()
{
    static juce::URL base = fromServerAddress (Settings::getInstance().serverAddress);
    return base;
}

const juce::URL& ServerAddress::get()
{
    return storage();
}

void ServerAddress::overrideForTesting (const juce::URL& base)
{
    storage() = base;
}

juce::URL ServerAddress::fromServerAddress (juce::String address)
{
    const auto withoutSlashes = [] (juce::String text) {
        while (text.endsWithChar ('/'))
            text = text.dropLastCharacters (1);

        return text;
    };

    // Every request shows the address with the endpoints' folder, so players copy it with it too.
    const juce::String endpointFolder ("/Kalmora");
    address = withoutSlashes (address.trim());

    if (address.endsWith (endpointFolder))
        address = withoutSlashes (address.dropLastCharacters (endpointFolder.length()));

    return juce::URL (address + endpointFolder + "/");
}

// Built during static initialisation, before any component exists.
const juce::URL& serverBaseUrl = ServerAddress::get();
