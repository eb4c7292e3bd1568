// Unit zAnimate: the window-less colour button and the bit-image colour button.
#pragma once

#include "controls/BitColorButton.h"
