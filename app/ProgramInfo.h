#pragma once

#include "ProgramVersion.h"

//==============================================================================
/** The program's name and version: one definition for the window, the
    application object and the start screen's version check. */
struct ProgramInfo
{
    static constexpr const char* name = "Kalmora";
    static constexpr const char* version = kalmora::programVersion;
};
