/*
 * Switches between the game's screens by toggling the visibility of children that all exist from
 * the start. Logging in stores the name and shows the user screen; logging out sends the name and
 * device id to the server and returns to the start screen without waiting for the answer. The
 * thanks and well-done overlays are raised above whichever screen is showing, which stays visible
 * underneath.
 */
#include "app/MainContentComponent.h"
#include "net/ServerAddress.h"

#include <iostream>

//==============================================================================
MainContentComponent::ClassicLook::ClassicLook()
{
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
}

MainContentComponent::ClassicLook::~ClassicLook()
{
    // Clears the default before the member it points to is destroyed, so JUCE is not left with a
    // dangling pointer.
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

//==============================================================================
MainContentComponent::MainContentComponent()
    : startScreen (this),
      userScreen (this),
      triScreen (this),
      guessScreen (this)
{
    // The size has to be set before the loop below, which copies these bounds to each child.
    setSize (1024, 576);

    for (auto* child : std::initializer_list<juce::Component*> { &startScreen, &triScreen, &userScreen,
                                                                &guessScreen, &thanksScreen, &welldoneScreen })
    {
        // Adds the child without making it visible. Later children lie above earlier ones, so the
        // two overlays end up on top.
        addChildComponent (child);
        child->setBounds (getBounds());
    }

    startScreen.setVisible (true);
}

MainContentComponent::~MainContentComponent()
{
    // A hidden start screen is taken to mean that a player is logged in.
    if (! startScreen.isVisible())
    {
        logOut();

        // Quitting must not drop the log-out: let its exchange begin before the
        // service is destroyed (which lets a begun exchange finish).
        databaseCommunication.waitUntilQueueTaken (2000);
    }
}

void MainContentComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::darkorchid);
}

void MainContentComponent::resized()
{
}

//==============================================================================
juce::String MainContentComponent::getUsername() const
{
    return username;
}

void MainContentComponent::logIn (juce::String name)
{
    username = name;
    showUserScreen();
}

void MainContentComponent::logOut()
{
    // Reads the name stored by logIn(), which is not cleared afterwards.
    auto url = serverBaseUrl.getChildURL ("LogOut.php")
                   .withParameter ("username", username)
                   .withParameter ("deviceid", getDeviceId());

    databaseCommunication.sendRequest (url, &MainContentComponent::onLogOutAnswer);

    startScreen.setVisible (true);
    triScreen.setVisible (false);
    guessScreen.setVisible (false);
    userScreen.setVisible (false);
}

void MainContentComponent::onLogOutAnswer (juce::String answer)
{
    // Refers to nothing of the host, so it may run after the host is gone.
    if (answer != "succes")
        std::cout << answer << std::endl;
}

void MainContentComponent::showUserScreen()
{
    startScreen.setVisible (false);
    triScreen.setVisible (false);
    guessScreen.setVisible (false);
    userScreen.setVisible (true);
}

void MainContentComponent::showTriScreen()
{
    triScreen.getSubject();
    startScreen.setVisible (false);
    triScreen.setVisible (true);
    guessScreen.setVisible (false);
    userScreen.setVisible (false);
}

void MainContentComponent::showGuessScreen()
{
    startScreen.setVisible (false);
    triScreen.setVisible (false);
    guessScreen.setVisible (true);
    userScreen.setVisible (false);
    guessScreen.getSomethingToGuess();
}

void MainContentComponent::showThanksScreen()
{
    // Does not hide the current screen, unlike the methods that switch screens. Passing true to
    // toFront also asks for keyboard focus.
    thanksScreen.setVisible (true);
    thanksScreen.toFront (true);
}

void MainContentComponent::showWelldoneScreen()
{
    welldoneScreen.setVisible (true);
    welldoneScreen.toFront (true);
}

//==============================================================================
juce::String MainContentComponent::getDeviceFacts()
{
    return juce::SystemStats::getFullUserName()
         + juce::String (juce::SystemStats::getNumCpus())
         + juce::String (juce::SystemStats::getCpuSpeedInMegahertz())
         + juce::SystemStats::getOperatingSystemName();
}

juce::String MainContentComponent::getDeviceId()
{
    // Digests the UTF-32 form of the text, so hashing the same text as UTF-8 gives another id. Any
    // change to the order or formatting of the facts changes the id as well.
    return juce::MD5::fromUTF32 (getDeviceFacts()).toHexString();
}
