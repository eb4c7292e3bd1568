// Unit zPanel2: the analogue panel meter TzcDinMeter.
#pragma once

#include "controls/AnalogueMeter.h"
