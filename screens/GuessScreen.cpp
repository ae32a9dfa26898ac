#include "screens/GuessScreen.h"

GuessScreen::GuessScreen (MainContentComponent* mainContentToUse)
    : mainContent (mainContentToUse)
{
}

GuessScreen::~GuessScreen() = default;

void GuessScreen::getSomethingToGuess()
{
}
