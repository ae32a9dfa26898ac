/*
 * Shows a logged-in player's name over a picture, two statistics panels and buttons for creating,
 * guessing and logging out. Becoming visible starts one server request per panel, and the answers
 * arrive later through callbacks that write into the labels. Button clicks go to the main content
 * component, which does the switching between screens. The username is read from there at each
 * paint and each request, so this class keeps no copy of it.
 */
#include "screens/UserScreen.h"
#include "app/MainContentComponent.h"
#include "app/ProgramInfo.h"
#include "net/ServerAddress.h"
#include "net/ServerAnswer.h"
#include "BinaryData.h"
#include "WidgetLayout.h"

//==============================================================================
UserScreen::UserScreen (MainContentComponent* mainContentToUse)
    : mainContent (mainContentToUse),
      backgroundImage (juce::ImageCache::getFromMemory (BinaryData::bguser_jpg, BinaryData::bguser_jpgSize))
{
    addAndMakeVisible (triStatsLabel);
    // Placeholder in the same layout as the server's statistics text, shown until the first answer
    // replaces it.
    triStatsLabel.setText ("Tri\nCreated: 0\nSolved: 0\nAvg Time: n/a", juce::dontSendNotification);
    addAndMakeVisible (guessStatsLabel);
    guessStatsLabel.setText ("Guesses\nSolved: 0\nAvg Time: n/a", juce::dontSendNotification);

    const std::pair<juce::TextButton*, juce::String> buttons[] = {
        { &createButton, juce::String (ProgramInfo::name) + "!" },
        { &guessButton, "Guess a Tri" },
        { &logOutButton, "Log Out" },
    };

    for (auto& [button, caption] : buttons)
    {
        addAndMakeVisible (*button);
        button->setButtonText (caption);
        // One listener serves the three buttons; buttonClicked tells them apart by address.
        button->addListener (this);
    }
}

UserScreen::~UserScreen() = default;

//==============================================================================
void UserScreen::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::red);
    g.drawImageAt (backgroundImage, 0, 0);

    g.setFont (g.getCurrentFont().withHeight (50.0f));
    g.setColour (juce::Colours::black);
    g.drawText (mainContent->getUsername(), getLocalBounds(), juce::Justification::centred, true);
}

void UserScreen::resized()
{
    using Layout = WidgetLayout::UserScreen;
    triStatsLabel.setBounds (Layout::triStatsLabel);
    createButton.setBounds (Layout::createButton);
    guessStatsLabel.setBounds (Layout::guessStatsLabel);
    guessButton.setBounds (Layout::guessButton);
    logOutButton.setBounds (Layout::logOutButton);
}

void UserScreen::visibilityChanged()
{
    // JUCE calls this for hiding as well as showing. Requests go out on showing alone, so the
    // figures are fetched afresh whenever the player comes back here.
    if (! isVisible())
        return;

    sendStatsRequest ("GetTriStats.php", triStatsLabel);
    sendStatsRequest ("GetGuessStats.php", guessStatsLabel);
}

void UserScreen::sendStatsRequest (const char* endpoint, juce::Label& panel)
{
    auto url = serverBaseUrl.getChildURL (endpoint)
                   .withParameter ("username", mainContent->getUsername());

    // The answer can come after the screen and its labels are gone. The SafePointer turns null
    // when the label is deleted, and the callback captures nothing else, not even this.
    juce::Component::SafePointer<juce::Label> safePanel (&panel);
    databaseCommunication.sendRequest (url, [safePanel] (juce::String answer)
                                       {
                                           if (safePanel != nullptr)
                                               showStatsAnswer (*safePanel, answer);
                                       });
}

void UserScreen::showStatsAnswer (juce::Label& panel, const juce::String& answer)
{
    if (ServerAnswer::isSuccess (answer))
    {
        // Set on success too, because an earlier failure may have left the label red.
        panel.setColour (juce::Label::textColourId, juce::Colours::black);
        // Cuts off the six-character success word, which the server sends without a separator:
        // "succesTri\nCreated: 3" becomes "Tri\nCreated: 3".
        panel.setText (answer.substring (6), juce::dontSendNotification);
    }
    else
    {
        // A failed answer is shown whole, since its text is the message for the player.
        panel.setColour (juce::Label::textColourId, juce::Colours::red);
        panel.setText (answer, juce::dontSendNotification);
    }
}

//==============================================================================
void UserScreen::buttonClicked (juce::Button* button)
{
    if (button == &createButton)
        mainContent->showTriScreen();
    else if (button == &guessButton)
        mainContent->showGuessScreen();
    else if (button == &logOutButton)
        mainContent->logOut();
}
