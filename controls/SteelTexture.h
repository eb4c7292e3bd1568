// The steel texture shared by the slide bar's and the analogue meter's steel look.
#pragma once

#include "platform/gui/Canvas.h"

// An 8 x 8 silver tile with white pixels where x and y are both odd; built on first use and kept
// until the program ends. Used as a brush bitmap.
TBitmap* SteelTexture();
