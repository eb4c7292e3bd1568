// Unit zEdit: the frame styles and painter, the framed edit, button edit, spin edit, memo, list boxes
// with the font list box, and combo boxes with the colour combo box.
#pragma once

#include "controls/EditFrame.h"
#include "controls/FramedEdit.h"
#include "controls/FramedMemo.h"
#include "controls/SpinEdit.h"
#include "controls/FontListBox.h"
#include "controls/FramedListBox.h"
#include "controls/ColorComboBox.h"
#include "controls/FramedComboBox.h"
