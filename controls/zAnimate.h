// Unit zAnimate: the colour and gradient buttons and the window-less colour and bit-image colour buttons.
#pragma once

#include "controls/BitColorButton.h"
#include "controls/ColorButton.h"
