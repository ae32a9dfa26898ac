#include <JuceHeader.h>
#include <gtest/gtest.h>

// Component tests need JUCE's message manager and fonts, but no display.
int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
