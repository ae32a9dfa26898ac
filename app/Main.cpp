#include "app/quendleApplication.h"

START_JUCE_APPLICATION (quendleApplication)
