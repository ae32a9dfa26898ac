#pragma once

#include <JuceHeader.h>

#include "net/DatabaseCommunication.h"
#include "screens/StartScreen.h"
#include "screens/UserScreen.h"
#include "screens/TriScreen.h"
#include "screens/GuessScreen.h"
#include "screens/ThanksScreen.h"
#include "screens/WelldoneScreen.h"

//==============================================================================
/** The window's content: owns every screen and overlay, shows exactly one screen
    at a time, and holds the logged-in player's name. */
class MainContentComponent : public juce::Component
{
public:
    MainContentComponent();
    ~MainContentComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::String getUsername() const;

    void logIn (juce::String name);
    void logOut();
    void showUserScreen();
    void showTriScreen();
    void showGuessScreen();
    void showThanksScreen();
    void showWelldoneScreen();

    /** MD5 of the account name, processor count, clock speed and system name. */
    static juce::String getDeviceId();

    /** The text the device id is the digest of. */
    static juce::String getDeviceFacts();

    //==============================================================================
    // For tests: the screens in their stacking order.
    StartScreen& getStartScreen() noexcept        { return startScreen; }
    UserScreen& getUserScreen() noexcept          { return userScreen; }
    TriScreen& getTriScreen() noexcept            { return triScreen; }
    GuessScreen& getGuessScreen() noexcept        { return guessScreen; }
    ThanksScreen& getThanksScreen() noexcept      { return thanksScreen; }
    WelldoneScreen& getWelldoneScreen() noexcept  { return welldoneScreen; }

private:
    static void onLogOutAnswer (juce::String answer);

    /** The classic look (dark text on light widgets, which reads on our pictures),
        made the default before any screen is built: text editors keep the colour
        their text was set with. */
    struct ClassicLook
    {
        ClassicLook();
        ~ClassicLook();
        juce::LookAndFeel_V3 lookAndFeel;
    };

    // Declared first so that it outlives every screen that draws with it.
    ClassicLook classicLook;
    DatabaseCommunication databaseCommunication;
    StartScreen startScreen;
    UserScreen userScreen;
    TriScreen triScreen;
    GuessScreen guessScreen;
    ThanksScreen thanksScreen;
    WelldoneScreen welldoneScreen;
    juce::String username;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainContentComponent)
};
