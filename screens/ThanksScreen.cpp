/*
 * Supplies the embedded thanks picture to PictureOverlay, which does everything else.
 */
#include "screens/ThanksScreen.h"
#include "BinaryData.h"

ThanksScreen::ThanksScreen()
    : PictureOverlay (BinaryData::thanks_jpg, BinaryData::thanks_jpgSize)
{
}
