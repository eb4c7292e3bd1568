// TzDisplayCell: the size, character and background rules shared by the segment and the dot-matrix cells.
#pragma once

#include "controls/DisplayText.h"
#include "platform/gui/Controls.h"

#include <algorithm>

// One character cell of a display. Size lies in MinSize..MaxSize; a width sets it to width div
// WidthPerSize, a height to height div HeightPerSize (at least 1), and the cell keeps the size its
// Size gives. Codes below 32 show as blanks. A new size calls SizeChanged, a new character
// CharChanged; an unchanged one calls nothing.
template <int MinSize, int MaxSize, int WidthPerSize, int HeightPerSize>
class TzDisplayCell : public TCustomControl {
public:
  using TCustomControl::TCustomControl;

  int Size() const { return size_; }
  void SetSize(int s) {
    s = std::clamp(s, MinSize, MaxSize);
    if (s == size_) return;
    size_ = s;
    SizeChanged();
  }
  unsigned char Char() const { return char_; }
  void SetChar(unsigned char c) {
    if (c < 32) c = ' ';
    if (c == char_) return;
    char_ = c;
    CharChanged();
  }
  void SetBounds(int l, int t, int w, int h) override {
    const int s = CellSizeFromBounds(this, w, h, WidthPerSize, HeightPerSize, size_);
    TCustomControl::SetBounds(l, t, Width(), Height());
    if (s != size_) SetSize(s);
    else UpdateSize();
  }
  // Gives the cell the size its Size says and repaints it.
  virtual void UpdateSize() = 0;

  // A transparent cell shows its parent's picture under its lit and unlit parts.
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v) {
    if (v == transparent_) return;
    transparent_ = v;
    if (QWidget* p = parentWidget()) p->update(geometry());
    repaint();
  }

protected:
  // Paints what lies under the character: the parent's picture when transparent, else Color.
  void PaintBackground(TCanvas* c) {
    if (transparent_) {
      PaintParentUnder(this, c);
    } else {
      c->Brush().Style = bsSolid;
      c->Brush().Color = Color();
      c->FillRect(ClientRect());
    }
  }

  virtual void SizeChanged() = 0;
  virtual void CharChanged() = 0;

  int size_ = 1;
  unsigned char char_ = ' ';
  bool transparent_ = false;
};
