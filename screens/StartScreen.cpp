/*
 * Takes a name and a password, sends them to log in or to create an account, and compares the
 * program's version with the server's. Becoming visible runs visibilityChanged(), which resets the
 * status and password and asks for the version; onVersionAnswer() then shows or hides the notice
 * and its link. The log-in button, or Return in the password field, leads to submitCredentials(),
 * and the reply to that ends in onLogInAnswer(), which either hands the name to mainContent or
 * shows the server's text.
 */
#include "screens/StartScreen.h"
#include "screens/GuardedCallback.h"
#include "app/MainContentComponent.h"
#include "app/ProgramInfo.h"
#include "tri/core/AccountLimits.h"
#include "app/Settings.h"
#include "net/BrowserLauncher.h"
#include "net/ServerAddress.h"
#include "net/ServerAnswer.h"
#include "BinaryData.h"
#include "WidgetLayout.h"

//==============================================================================
StartScreen::StartScreen (MainContentComponent* mainContentToUse)
    : backgroundImage (juce::ImageCache::getFromMemory (BinaryData::bgstart_jpg, BinaryData::bgstart_jpgSize)),
      nameEditor ("Name"),
      passwordEditor ("Password", (juce::juce_wchar) '*'),
      mainContent (mainContentToUse)
{
    addAndMakeVisible (nameEditor);
    nameEditor.setText ("Anonymous");
    nameEditor.addListener (this);

    addAndMakeVisible (passwordEditor);
    showGuestPassword();
    passwordEditor.addListener (this);

    addAndMakeVisible (logInButton);
    logInButton.setButtonText ("Log In");
    logInButton.addListener (this);

    // The toggle needs no listener, as submitCredentials() reads its state at the moment of
    // sending.
    addAndMakeVisible (createAccountToggle);

    addAndMakeVisible (statusLabel);
    statusLabel.setText ("", juce::dontSendNotification);
    addAndMakeVisible (versionLabel);
    versionLabel.setText ("", juce::dontSendNotification);

    // Added without being shown: the button appears only once onVersionAnswer() has found a
    // different version and has an address for it.
    addChildComponent (linkButton);
    linkButton.setButtonText ("Go To Link");
    linkButton.addListener (this);
}

StartScreen::~StartScreen() = default;

//==============================================================================
void StartScreen::paint (juce::Graphics& g)
{
    // The fill has to come first, so that the picture lies on top and blue remains wherever the
    // picture does not reach.
    g.fillAll (juce::Colours::blue);
    g.drawImageAt (backgroundImage, 0, 0);
}

void StartScreen::resized()
{
    using Layout = WidgetLayout::StartScreen;
    nameEditor.setBounds (Layout::nameEditor);
    passwordEditor.setBounds (Layout::passwordEditor);
    logInButton.setBounds (Layout::logInButton);
    createAccountToggle.setBounds (Layout::createAccountToggle);
    statusLabel.setBounds (Layout::statusLabel);
    linkButton.setBounds (Layout::linkButton);
    versionLabel.setBounds (Layout::versionLabel);
}

void StartScreen::visibilityChanged()
{
    // JUCE calls this on hiding as well as on showing. Without the early return, hiding the screen
    // would also send a version request.
    if (! isVisible())
        return;

    // Removes what the last visit left behind, such as "Logging In" from the log-in that led away
    // from here.
    statusLabel.setText ("", juce::dontSendNotification);

    // Shown again after a log-out: whoever comes next at this machine must not log in with
    // the last player's password. The name stays, as it is no secret.
    showGuestPassword();

    databaseCommunication.sendRequest (serverBaseUrl.getChildURL ("VersionCheck.php"),
                                       GuardedCallback::to (this, &StartScreen::onVersionAnswer));
}

void StartScreen::onVersionAnswer (const juce::String& answer)
{
    // A failed check is silent: the label, the button and linkUrl keep whatever an earlier answer
    // gave them.
    if (! ServerAnswer::isSuccess (answer))
        return;

    const auto lines = ServerAnswer::split (answer, '\n');

    // The versions are compared as text for equality, not for which is newer. If the program is
    // "1.2", both "1.1" and "1.3" bring up the notice, with its text from part 2 and its link from
    // part 3.
    if (ServerAnswer::part (lines, 1) != ProgramInfo::version)
    {
        versionLabel.setText (ServerAnswer::part (lines, 2), juce::dontSendNotification);
        linkButton.setVisible (true);
        linkUrl = juce::URL (ServerAnswer::part (lines, 3));
    }
    else
    {
        // The check runs on every showing, so a notice from an earlier answer has to be taken back
        // here, together with its address.
        versionLabel.setText ("", juce::dontSendNotification);
        linkButton.setVisible (false);
        linkUrl = juce::URL();
    }
}

//==============================================================================
void StartScreen::buttonClicked (juce::Button* button)
{
    if (button == &logInButton)
        submitCredentials();
    else if (button == &linkButton)
        BrowserLauncher::open (linkUrl); // http(s) only, and never through a shell
}

void StartScreen::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Return counts only in the password field; in the name field it does nothing here.
    if (&editor == &passwordEditor)
        logInButton.triggerClick();
}

void StartScreen::showGuestPassword()
{
    // clear() also drops the undo history, so Ctrl+Z cannot bring a typed password back.
    passwordEditor.clear();
    passwordEditor.setText (Settings::getInstance().guestPassword);
}

void StartScreen::setStatus (juce::Colour colour, const juce::String& text)
{
    statusLabel.setColour (juce::Label::textColourId, colour);
    statusLabel.setText (text, juce::dontSendNotification);
}

void StartScreen::submitCredentials()
{
    const auto name = nameEditor.getText();
    const auto password = passwordEditor.getText();

    // The checks run in order, and the first that fails sets the status and returns, so nothing is
    // sent. The limits themselves are allowed: if the minimum were 3, a name of 3 characters would
    // pass and one of 2 would not.
    if (name.length() < AccountLimits::minNameLength)
        return setStatus (juce::Colours::orange, "Username Too Short");

    if (name.length() > AccountLimits::maxNameLength)
        return setStatus (juce::Colours::orange, "Username Too Long");

    if (password.length() < AccountLimits::minPasswordLength)
        return setStatus (juce::Colours::orange, "Password Too Short");

    juce::URL url;

    if (createAccountToggle.getToggleState())
    {
        url = serverBaseUrl.getChildURL ("CreateUser.php")
                  .withParameter ("username", name)
                  .withParameter ("password", password);
        setStatus (juce::Colours::orange, "Creating User");
    }
    else
    {
        url = serverBaseUrl.getChildURL ("LogIn.php")
                  .withParameter ("username", name)
                  .withParameter ("password", password)
                  .withParameter ("deviceid", MainContentComponent::getDeviceId());
        setStatus (juce::Colours::orange, "Logging In");
    }

    // Both requests share one reply handler, so a newly created account is logged in at once,
    // without a second request from here.
    databaseCommunication.sendRequest (url, GuardedCallback::to (this, &StartScreen::onLogInAnswer));
}

void StartScreen::onLogInAnswer (const juce::String& answer)
{
    // The whole answer has to equal this text exactly. Anything else, even the same word with more
    // after it, is shown in red as a failure.
    if (answer == "succes")
        mainContent->logIn (nameEditor.getText());
    else
        setStatus (juce::Colours::red, answer);
}
