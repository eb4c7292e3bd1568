// Unit zEdit: the framed edits, spin edit, memo, list boxes (the font list) and combo boxes (the colour one).
#pragma once

#include "controls/EditFrame.h"
#include "controls/FramedEdit.h"
#include "controls/FramedMemo.h"
#include "controls/SpinEdit.h"
#include "controls/FontListBox.h"
#include "controls/FramedListBox.h"
#include "controls/ColorComboBox.h"
#include "controls/FramedComboBox.h"
