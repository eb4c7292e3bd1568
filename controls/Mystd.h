// Unit Mystd: the expression calculator TzCalc and the big and 3D labels.
#pragma once

#include "controls/Calc.h"
#include "controls/Labels.h"
