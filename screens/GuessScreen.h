#pragma once

#include <JuceHeader.h>

class MainContentComponent;

//==============================================================================
/** The guessing screen. */
class GuessScreen : public juce::Component
{
public:
    explicit GuessScreen (MainContentComponent* mainContent);
    ~GuessScreen() override;

    void getSomethingToGuess();

private:
    MainContentComponent* mainContent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuessScreen)
};
