#pragma once

#include <JuceHeader.h>

#include "net/DatabaseCommunication.h"

class MainContentComponent;

//==============================================================================
/** Log-in and account creation, with the version check on every showing. */
class StartScreen : public juce::Component,
                    public juce::Button::Listener,
                    public juce::TextEditor::Listener
{
public:
    explicit StartScreen (MainContentComponent* mainContent);
    ~StartScreen() override;

    void visibilityChanged() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    /** Validates the fields and sends a log-in or account-creation request. */
    void submitCredentials();

    /** The address of the "Go To Link" button; empty when it is hidden. */
    const juce::URL& getLinkUrl() const noexcept { return linkUrl; }

private:
    void onVersionAnswer (const juce::String& answer);
    void onLogInAnswer (const juce::String& answer);
    void setStatus (juce::Colour colour, const juce::String& text);
    void showGuestPassword();

    DatabaseCommunication databaseCommunication;
    juce::Image backgroundImage;
    juce::TextEditor nameEditor;
    juce::TextEditor passwordEditor;
    juce::TextButton logInButton;
    juce::Label statusLabel;
    juce::ToggleButton createAccountToggle;
    juce::Label versionLabel;
    juce::TextButton linkButton;
    juce::URL linkUrl;
    MainContentComponent* mainContent;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StartScreen)
};
