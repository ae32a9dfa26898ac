/*
 * Runs a round of guessing: fetches a creation from the server, shows it, sends the player's typed
 * answers for checking and either leaves the screen or counts a failed try. getSomethingToGuess()
 * has to come first, because its reply sets triId, the counters and startTime, which takeAGuess()
 * then sends along with a guess. Replies come back through GuardedCallback as text split at line
 * breaks, with the data read from part 1 on. The result label carries the waiting texts, the
 * server's failures and the verdicts alike.
 */
#include "screens/GuessScreen.h"
#include "screens/GuardedCallback.h"
#include "app/MainContentComponent.h"
#include "net/ServerAddress.h"
#include "net/ServerAnswer.h"
#include "BinaryData.h"
#include "WidgetLayout.h"

#include <cmath>
#include <limits>

//==============================================================================
GuessScreen::GuessScreen (MainContentComponent* mainContentToUse)
    : backgroundImage (juce::ImageCache::getFromMemory (BinaryData::bgguess_jpg, BinaryData::bgguess_jpgSize)),
      mainContent (mainContentToUse)
{
    addAndMakeVisible (guesser);

    addAndMakeVisible (resultLabel);
    resultLabel.setText ("Result", juce::dontSendNotification);

    addAndMakeVisible (answerEditor);
    answerEditor.setText ("Answer");
    answerEditor.addListener (this);

    addAndMakeVisible (giveUpButton);
    giveUpButton.setButtonText ("Give Up");
    giveUpButton.addListener (this);

    addAndMakeVisible (sendAnswerButton);
    sendAnswerButton.setButtonText ("Send Answer");
    sendAnswerButton.addListener (this);
}

GuessScreen::~GuessScreen() = default;

//==============================================================================
void GuessScreen::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);
}

void GuessScreen::resized()
{
    using Layout = WidgetLayout::GuessScreen;
    guesser.setBounds (Layout::guesser);
    answerEditor.setBounds (Layout::answerEditor);
    sendAnswerButton.setBounds (Layout::sendAnswerButton);
    resultLabel.setBounds (Layout::resultLabel);
    giveUpButton.setBounds (Layout::giveUpButton);
}

void GuessScreen::setResult (juce::Colour colour, const juce::String& text)
{
    resultLabel.setColour (juce::Label::textColourId, colour);
    resultLabel.setText (text, juce::dontSendNotification);
}

// The function must be callable, since an empty std::function throws when a creation loads or a
// guess is sent. Replace it before a creation loads: startTime keeps the old clock's reading.
void GuessScreen::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

//==============================================================================
void GuessScreen::buttonClicked (juce::Button* button)
{
    // Giving up only leaves the screen. Nothing is sent to the server from here, and the counters
    // stay as they are until the next creation has loaded.
    if (button == &sendAnswerButton)
        takeAGuess();
    else if (button == &giveUpButton)
        mainContent->showUserScreen();
}

void GuessScreen::textEditorReturnKeyPressed (juce::TextEditor& editor)
{
    // Going through the button gives Return the same path as a click. triggerClick() posts the
    // click, so buttonClicked() runs later from the message loop.
    if (&editor == &answerEditor)
        sendAnswerButton.triggerClick();
}

//==============================================================================
void GuessScreen::getSomethingToGuess()
{
    setResult (juce::Colours::orange, "Downloading Creation");

    databaseCommunication.sendRequest (serverBaseUrl.getChildURL ("GetSomethingToGuess.php"),
                                       GuardedCallback::to (this, &GuessScreen::onCreationAnswer));
}

void GuessScreen::onCreationAnswer (const juce::String& answer)
{
    if (! ServerAnswer::isSuccess (answer))
    {
        setResult (juce::Colours::red, answer);
        // The guesser gets empty data in place of the last creation, while triId, the counters and
        // startTime keep their old values.
        guesser.loadTriData ({});
        return;
    }

    const auto lines = ServerAnswer::split (answer, '\n');
    // With 17, a name and the Tri data in parts 1 to 3, triId becomes 17, the name goes to the
    // label and the data to the guesser.
    triId = ServerAnswer::readUnsigned32 (ServerAnswer::part (lines, 1));
    creatorName = ServerAnswer::part (lines, 2);

    const auto error = guesser.loadTriData (ServerAnswer::part (lines, 3));

    if (error.isNotEmpty())
    {
        // The new number is already in force; the counters and the clock are not.
        setResult (juce::Colours::red, error);
        return;
    }

    setResult (juce::Colours::black, "Created by " + creatorName);
    // Reset only after the data has loaded, so the counts belong to this creation. The clock is
    // read last, which keeps the download out of "timespent".
    tries = 0;
    hints = 0;
    startTime = clock();
}

//==============================================================================
int GuessScreen::secondsBetween (juce::Time start, juce::Time now) noexcept
{
    // In doubles, so that no difference of two clocks overflows; exact for any real date.
    const double milliseconds = (double) now.toMilliseconds() - (double) start.toMilliseconds();
    const double seconds = milliseconds * 0.001;

    // Converting an out-of-range double to int is undefined; no real clock gets there.
    constexpr double lowest = (double) std::numeric_limits<int>::min();
    constexpr double highest = (double) std::numeric_limits<int>::max();
    // Truncation drops the fraction toward zero: 61999 ms gives 61.999 and then 61, and -1500 ms
    // gives -1. A double holds both int limits exactly, so the clamped value always fits.
    return (int) juce::jlimit (lowest, highest, std::trunc (seconds));
}

void GuessScreen::takeAGuess()
{
    // "tries" holds the wrong guesses made before this one, so the first guess sends 0.
    auto url = serverBaseUrl.getChildURL ("TakeAGuess.php")
                   .withParameter ("username", mainContent->getUsername())
                   .withParameter ("answer", answerEditor.getText())
                   .withParameter ("tri", juce::String (triId))
                   .withParameter ("timespent", juce::String (secondsBetween (startTime, clock())))
                   .withParameter ("hints", juce::String (hints))
                   .withParameter ("tries", juce::String (tries));

    setResult (juce::Colours::orange, "Checking answer..");

    databaseCommunication.sendRequest (url, GuardedCallback::to (this, &GuessScreen::onGuessAnswer));
}

void GuessScreen::onGuessAnswer (const juce::String& answer)
{
    // A failed request is no verdict: tries stays unchanged and the player can send the answer
    // again.
    if (! ServerAnswer::isSuccess (answer))
    {
        setResult (juce::Colours::red, answer);
        return;
    }

    const auto lines = ServerAnswer::split (answer, '\n');

    // Part 1 is the verdict: non-zero means right, zero means wrong. After a first wrong guess
    // tries goes from 0 to 1, and the next guess sends 1.
    if (ServerAnswer::readWholeNumber (ServerAnswer::part (lines, 1)) != 0)
    {
        // Both calls go through the mainContent member, so the first must leave this screen alive.
        mainContent->showWelldoneScreen();
        mainContent->showUserScreen();
        return;
    }

    ++tries;

    // The field is read now, not when the guess was sent.
    setResult (juce::Colours::black, answerEditor.getText() + " is incorrect");
}
