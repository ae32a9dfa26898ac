#pragma once

#include "screens/PictureOverlay.h"

//==============================================================================
/** The overlay shown after an upload was accepted. */
class ThanksScreen : public PictureOverlay
{
public:
    ThanksScreen();
};
