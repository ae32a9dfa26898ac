/*
 * Passes an embedded JPEG and its size to the overlay base.
 */
#include "screens/WelldoneScreen.h"
#include "BinaryData.h"

WelldoneScreen::WelldoneScreen()
    : PictureOverlay (BinaryData::welldone_jpg, BinaryData::welldone_jpgSize)
{
}
