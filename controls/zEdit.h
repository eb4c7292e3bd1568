// Unit zEdit: the frame styles and painter, the framed edit and the button edit.
#pragma once

#include "controls/EditFrame.h"
#include "controls/FramedEdit.h"
