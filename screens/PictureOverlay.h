#pragma once

#include <JuceHeader.h>

//==============================================================================
/** A full-window picture shown over everything until the next click or key,
    which it swallows. */
class PictureOverlay : public juce::Component
{
public:
    PictureOverlay (const void* jpegData, int jpegSize);
    ~PictureOverlay() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    bool keyPressed (const juce::KeyPress& key) override;
    void resized() override;

private:
    juce::Image backgroundImage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PictureOverlay)
};
