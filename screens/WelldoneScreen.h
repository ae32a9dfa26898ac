#pragma once

#include "screens/PictureOverlay.h"

//==============================================================================
/** The overlay shown after a right guess. */
class WelldoneScreen : public PictureOverlay
{
public:
    WelldoneScreen();
};
