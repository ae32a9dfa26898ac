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
    address = address.trim();

    while (address.endsWithChar ('/'))
        address = address.dropLastCharacters (1);

    return juce::URL (address + "/Kalmora/");
}

// Built during static initialisation, before any component exists.
const juce::URL& serverBaseUrl = ServerAddress::get();
