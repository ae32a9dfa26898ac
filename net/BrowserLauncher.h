#pragma once

#include <JuceHeader.h>

//==============================================================================
/** Opens a web address in the desktop's browser without passing it through a
    shell: only http and https addresses are opened, as one argument of xdg-open. */
class BrowserLauncher
{
public:
    /** Returns false (and opens nothing) for anything but an http or https address,
        or when the opener could not be started. */
    static bool open (const juce::URL& url);

    /** The same for an address given as text. */
    static bool open (const juce::String& address);
};
