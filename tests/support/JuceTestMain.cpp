#include <JuceHeader.h>
#include <gtest/gtest.h>

#include <cstdlib>

// Component tests need JUCE's message manager and fonts, but no display.
int main (int argc, char** argv)
{
    // JUCE opens ":0.0" when DISPLAY is empty or unset, which would tie these tests to
    // whatever X server holds :0 (a desktop, or the end-to-end test's Xvfb, whose end
    // then kills them). A display that cannot exist keeps them headless.
    setenv ("DISPLAY", ":-1", 1);

    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
