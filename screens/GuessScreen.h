#pragma once

#include <JuceHeader.h>

#include "net/DatabaseCommunication.h"
#include "tri/GuesserComponent.h"

#include <functional>

class MainContentComponent;

//==============================================================================
/** The guessing screen: somebody's creation from the server, the player's guesses and their verdicts. */
class GuessScreen : public juce::Component,
                    public juce::Button::Listener,
                    public juce::TextEditor::Listener
{
public:
    using Clock = std::function<juce::Time()>;

    explicit GuessScreen (MainContentComponent* mainContent);
    ~GuessScreen() override;

    /** Asks the server for a creation; the host calls this right after showing the screen. */
    void getSomethingToGuess();

    void paint (juce::Graphics& g) override;
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void textEditorReturnKeyPressed (juce::TextEditor& editor) override;

    /** Where the screen reads the time for "timespent"; the system clock unless replaced. */
    void setClock (Clock newClock);

    /** Whole seconds from start to now, truncated toward zero. */
    static int secondsBetween (juce::Time start, juce::Time now) noexcept;

private:
    void takeAGuess();
    void onCreationAnswer (const juce::String& answer);
    void onGuessAnswer (const juce::String& answer);
    void setResult (juce::Colour colour, const juce::String& text);

    juce::Image backgroundImage;
    juce::uint32 triId = 0;
    int hints = 0;
    int tries = 0;
    juce::Time startTime;
    juce::String creatorName;
    MainContentComponent* mainContent;
    GuesserComponent guesser;
    DatabaseCommunication databaseCommunication;
    juce::TextEditor answerEditor;
    juce::Label resultLabel;
    juce::TextButton giveUpButton;
    juce::TextButton sendAnswerButton;
    Clock clock { [] { return juce::Time::getCurrentTime(); } };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GuessScreen)
};
