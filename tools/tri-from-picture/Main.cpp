#include "tools/tri-from-picture/TriFromPictureCommand.h"

#include <JuceHeader.h>

#include <cstdlib>
#include <iostream>

int main (int argc, char** argv)
{
    // The editor is a component and needs JUCE's message manager, but never a window: a display
    // that cannot exist keeps JUCE from connecting to one.
    setenv ("DISPLAY", ":-1", 1);

    const juce::ScopedJuceInitialiser_GUI juce;
    return TriFromPictureCommand::run ({ argv + 1, argv + argc }, std::cout, std::cerr);
}
