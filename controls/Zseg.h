// Unit Zseg: the 15-segment display label, the dot-matrix display with its font, and the dot clock.
#pragma once

#include "controls/DotClock.h"
#include "controls/DotFont.h"
#include "controls/DotMatrix.h"
#include "controls/SegmentLabel.h"
