/*
 * Turns captions into display codes, wires a cell's mouse and click events to its label, paints a
 * parent's picture under a control, and derives a cell size from requested bounds. The cell
 * templates call these, so the rules live in one place for both kinds of display.
 */
#include "controls/DisplayText.h"

#include <algorithm>

std::vector<unsigned char> DisplayCodes(const AnsiString& caption) {
  std::vector<unsigned char> out;
  const std::string& s = caption.str();
  for (std::size_t i = 0; i < s.size();) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    unsigned code = b;
    std::size_t len = 1;
    // Lead bytes 0xC0..0xF7 start a sequence of 1 to 3 continuation bytes. For "é" as C3 A9: need
    // 1, cp = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 233, kept. A three-byte euro sign gives
    // 0x20AC and shows as a blank.
    if (b >= 0xC0 && b < 0xF8) {
      std::size_t need = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : 1;
      unsigned cp = b & (0x3F >> need);
      // The sequence must lie wholly inside the string; a cut or broken one leaves len at 1, so
      // its lead byte stands for itself.
      bool ok = i + need < s.size();
      for (std::size_t k = 1; ok && k <= need; ++k) {
        unsigned char c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) ok = false;
        else cp = (cp << 6) | (c & 0x3F);
      }
      if (ok) {
        code = cp;
        len = need + 1;
      }
    }
    out.push_back(code < 32 || code > 255 ? ' ' : static_cast<unsigned char>(code));
    i += len;
  }
  return out;
}

void ForwardCellEvents(TControlBase* cell, TControlBase* label) {
  cell->OnMouseDown = [label](TObject*, TMouseButton b, TShiftState s, int x, int y) {
    if (label->OnMouseDown) label->OnMouseDown(label, b, s, x, y);
  };
  cell->OnMouseUp = [label](TObject*, TMouseButton b, TShiftState s, int x, int y) {
    if (label->OnMouseUp) label->OnMouseUp(label, b, s, x, y);
  };
  cell->OnMouseMove = [label](TObject*, TShiftState s, int x, int y) {
    if (label->OnMouseMove) label->OnMouseMove(label, s, x, y);
  };
  cell->OnClick = [label](TObject*) { label->Click(); };
  cell->OnDblClick = [label](TObject*) { label->DblClick(); };
}

void PaintParentUnder(TCustomControl* control, TCanvas* c) {
  QWidget* parent = control->parentWidget();
  if (!parent) return;
  QImage under(control->width(), control->height(), QImage::Format_RGB32);
  under.fill(parent->palette().color(QPalette::Window));
  // Only the window background is drawn, not the parent's children, and the fill beforehand covers
  // what the parent leaves unpainted.
  parent->render(&under, QPoint(), QRegion(control->geometry()), QWidget::DrawWindowBackground);
  c->Draw(0, 0, under);
}

int CellSizeFromBounds(const QWidget* cell, int w, int h, int widthPerSize, int heightPerSize, int current) {
  // Width wins over height: with widthPerSize 5, a width of 23 gives size 4.
  if (w != cell->width()) return std::max(1, w / widthPerSize);
  if (h != cell->height()) return std::max(1, h / heightPerSize);
  return current;
}
