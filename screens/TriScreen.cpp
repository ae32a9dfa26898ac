#include "screens/TriScreen.h"

TriScreen::TriScreen (MainContentComponent* mainContentToUse)
    : mainContent (mainContentToUse)
{
}

TriScreen::~TriScreen() = default;

void TriScreen::getSubject()
{
}
