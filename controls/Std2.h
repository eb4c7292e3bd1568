// Unit Std2: the shaped colour and gradient buttons, the shared steel texture and the timer TzcTimer.
#pragma once

#include "controls/ShapeButton.h"
#include "controls/SteelTexture.h"
#include "controls/ThreadTimer.h"
