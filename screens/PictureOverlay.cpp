/*
 * Draws one picture at its top left corner and, on a mouse press or a key, hides itself without
 * being deleted, so it can be shown again.
 */
#include "screens/PictureOverlay.h"

//==============================================================================
PictureOverlay::PictureOverlay (const void* jpegData, int jpegSize)
    : backgroundImage (juce::ImageCache::getFromMemory (jpegData, jpegSize))
{
    // Keys go to the focused component and its parents, so keyPressed() depends on the overlay
    // accepting focus.
    setWantsKeyboardFocus (true);
}

PictureOverlay::~PictureOverlay() = default;

void PictureOverlay::mouseDown (const juce::MouseEvent&)
{
    setVisible (false);
}

void PictureOverlay::paint (juce::Graphics& g)
{
    if (backgroundImage.isValid())
        g.drawImageAt (backgroundImage, 0, 0);
}

bool PictureOverlay::keyPressed (const juce::KeyPress&)
{
    setVisible (false);
    return true;
}

void PictureOverlay::resized()
{
}
