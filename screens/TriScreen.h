#pragma once

#include <JuceHeader.h>

class MainContentComponent;

//==============================================================================
/** The creation screen. */
class TriScreen : public juce::Component
{
public:
    explicit TriScreen (MainContentComponent* mainContent);
    ~TriScreen() override;

    void getSubject();

private:
    MainContentComponent* mainContent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TriScreen)
};
