// Pieces shared by the colour buttons: caption placement and drawing, the rectangular 3D edge and the caption's accelerator.
#pragma once

#include "platform/gui/Canvas.h"
#include "platform/gui/StdCtrls.h"

#include <QImage>
#include <QRect>

#include <functional>
#include <optional>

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
  bool operator==(const TzCaptionFormat&) const = default;
};

// What the last caption drawing did to the pixels of its box. Drawn again with the same text, font,
// colour, rectangle, layout and state over the same pixels, the caption is put back from here instead
// of being laid out and drawn anew (the same pixels either way). One per button; it holds two copies
// of the caption's box.
class TzCaptionMemo {
public:
  // Lets go of what is remembered: the next caption is drawn anew.
  void Forget();

private:
  friend void DrawButtonCaption(TCanvas*, const AnsiString&, TRect, const TzCaptionFormat&, bool, TzCaptionMemo*);
  struct Key {
    AnsiString text;
    TFont font;
    TColor colour = 0;  // the font colour as the palette shows it now
    TRect r{};
    TzCaptionFormat format;
    bool enabled = true;
    QSize size;
    QImage::Format pixelFormat = QImage::Format_Invalid;
    bool operator==(const Key&) const = default;
  };
  // Puts the remembered result back when the key and the pixels under the box are the same.
  bool Restore(TCanvas* c, const Key& k) const;
  std::optional<Key> key_;
  QRect box_;
  QImage before_, after_;
};

// Draws the caption in r with a transparent background: once in the font colour when enabled; when
// disabled a white copy one pixel down and right, then the caption in grey in its own place. With a
// memo, a repeated drawing is put back from it.
void DrawButtonCaption(TCanvas* c, const AnsiString& text, TRect r, const TzCaptionFormat& f, bool enabled,
                       TzCaptionMemo* memo = nullptr);

// The 3D edge of a rectangular button W1 + 1 by H1 + 1 pixels, inset by f: two shadow lines at the top
// left, then the highlight and black lines, swapped while the button is down.
void DrawButtonEdge(TCanvas* c, int W1, int H1, int f, TColor shadow, TColor highlight, bool down);

// The caption's accelerator character ("&Copy" gives 'c'), lower case; 0 when it has none.
char32_t AcceleratorOf(const AnsiString& caption);

// Keeps `shortcut` answering Alt + the caption's accelerator anywhere in the widget's window by
// calling fire (created, re-keyed or deleted as the caption changes).
void UpdateAcceleratorShortcut(QWidget* owner, QShortcut*& shortcut, const AnsiString& caption,
                               std::function<void()> fire);
