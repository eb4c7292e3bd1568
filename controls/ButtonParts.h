// Pieces shared by the colour buttons: caption placement and drawing, the rectangular 3D edge and the caption's accelerator.
#pragma once

#include "platform/gui/Canvas.h"
#include "platform/gui/StdCtrls.h"

#include <functional>

class QShortcut;
class QWidget;

// Vertical placement of a caption in its rectangle.
enum zbHorzAlign { zbha_Center, zbha_Top, zbha_Bottom };

// How a button lays out its caption.
struct TzCaptionFormat {
  TAlignment Alignment = taCenter;
  bool MultipleLines = false;
  bool WordWrap = false;
  zbHorzAlign HorzAlign = zbha_Center;
};

// Draws the caption in r with a transparent background: once in the font colour when enabled; when
// disabled a white copy one pixel down and right, then the caption in grey in its own place.
void DrawButtonCaption(TCanvas* c, const AnsiString& text, TRect r, const TzCaptionFormat& f, bool enabled);

// The 3D edge of a rectangular button W1 + 1 by H1 + 1 pixels, inset by f: two shadow lines at the top
// left, then the highlight and black lines, swapped while the button is down.
void DrawButtonEdge(TCanvas* c, int W1, int H1, int f, TColor shadow, TColor highlight, bool down);

// The caption's accelerator character ("&Copy" gives 'c'), lower case; 0 when it has none.
char32_t AcceleratorOf(const AnsiString& caption);

// Keeps `shortcut` answering Alt + the caption's accelerator anywhere in the widget's window by
// calling fire (created, re-keyed or deleted as the caption changes).
void UpdateAcceleratorShortcut(QWidget* owner, QShortcut*& shortcut, const AnsiString& caption,
                               std::function<void()> fire);
