// Unit Zseg: the 15-segment display label and the dot-matrix display with its clock.
#pragma once

#include "controls/DotClock.h"
#include "controls/DotMatrix.h"
#include "controls/SegmentLabel.h"
