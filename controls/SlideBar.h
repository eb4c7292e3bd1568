// Unit SlideBar: the slide bar TzSlideBar and its sixteen thumb images.
#pragma once

#include "controls/SlideBarControl.h"
#include "controls/SlideThumbs.h"
