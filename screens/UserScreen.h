/*
 * Declares the component a player sees after logging in, which listens to its own buttons and
 * fetches its own statistics.
 */
#pragma once

#include <JuceHeader.h>

#include "net/DatabaseCommunication.h"

class MainContentComponent;

//==============================================================================
/** The logged-in player's home: statistics and the three ways on. */
class UserScreen : public juce::Component,
                   public juce::Button::Listener
{
public:
    explicit UserScreen (MainContentComponent* mainContent);
    ~UserScreen() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;

private:
    void sendStatsRequest (const char* endpoint, juce::Label& panel);
    // Static, so that an answer's callback can fill a label without holding a pointer to the
    // screen.
    static void showStatsAnswer (juce::Label& panel, const juce::String& answer);

    // Not owned: the destructor leaves it alone, so it must outlive this screen.
    MainContentComponent* mainContent;
    juce::Image backgroundImage;
    DatabaseCommunication databaseCommunication;
    juce::Label triStatsLabel;
    juce::Label guessStatsLabel;
    juce::TextButton createButton;
    juce::TextButton guessButton;
    juce::TextButton logOutButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (UserScreen)
};
