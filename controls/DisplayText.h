// What the segment and dot-matrix displays share: caption codes, cell events and the cell background.
#pragma once

#include "platform/AnsiString.h"
#include "platform/gui/Controls.h"

#include <vector>

// The caption's characters as codes 32..255: UTF-8 is decoded (a byte that is not part of a valid
// sequence stands for itself), and characters below 32 or beyond 255 show as blanks.
std::vector<unsigned char> DisplayCodes(const AnsiString& caption);

// Binds a cell's mouse, click and double-click events to fire the label's events, with the label as
// Sender and the coordinates relative to the cell.
void ForwardCellEvents(TControlBase* cell, TControlBase* label);

// Draws what the control's parent shows under it (without its other children) onto c.
void PaintParentUnder(TCustomControl* control, TCanvas* c);

// The size a cell takes from requested bounds: a changed width gives width div widthPerSize, else a
// changed height gives height div heightPerSize (at least 1); unchanged bounds keep current.
int CellSizeFromBounds(const QWidget* cell, int w, int h, int widthPerSize, int heightPerSize, int current);
