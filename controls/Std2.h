// Unit Std2: the shaped colour and gradient buttons.
#pragma once

#include "controls/ShapeButton.h"
