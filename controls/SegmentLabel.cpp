/*
 * Draws one character as a set of lit and unlit polygons, and lays a caption out over a row of
 * such cells. Each TzSegment keeps a mask_ whose bits 1 to 16 decide which polygon is lit.
 * CharChanged rebuilds the whole mask from the table for the character, while SetPunktur rewrites
 * only the two dot bits. Paint then walks the bits in order and draws polygon bit-1 in the lit or
 * unlit colour. Because a new character replaces the whole mask, ShowCaption gives each cell its
 * character before any point or colon.
 */
#include "controls/SegmentLabel.h"

#include "controls/DisplayText.h"

#include <QPainter>

#include <algorithm>

namespace {
// Segment masks of the codes 32 to 255.
constexpr uint32_t kMasks[224] = {
    0x00000, 0x00108, 0x00014, 0x00696, 0x0076E, 0x03204, 0x00000, 0x00008,  // 32
    0x00486, 0x00612, 0x07968, 0x00168, 0x10000, 0x00060, 0x10000, 0x03000,
    0x03696, 0x00210, 0x004F2, 0x00672, 0x00274, 0x00666, 0x006E6, 0x00216,  // 48
    0x006F6, 0x00676, 0x18000, 0x18000, 0x05000, 0x00062, 0x02800, 0x00156,
    0x00000, 0x002F6, 0x0075A, 0x00486, 0x0071A, 0x004A6, 0x000A6, 0x006C6,  // 64
    0x002F4, 0x0050A, 0x00692, 0x050A4, 0x00484, 0x01A94, 0x04A94, 0x00696,
    0x000F6, 0x04696, 0x040F6, 0x00666, 0x0010A, 0x00694, 0x04234, 0x06294,  // 80
    0x07800, 0x01900, 0x03402, 0x00486, 0x04800, 0x00612, 0x06000, 0x00400,
    0x00800, 0x002F6, 0x0075A, 0x00486, 0x0071A, 0x004A6, 0x000A6, 0x006C6,  // 96
    0x002F4, 0x0050A, 0x00692, 0x050A4, 0x00484, 0x01A94, 0x04A94, 0x00696,
    0x000F6, 0x04696, 0x040F6, 0x00666, 0x0010A, 0x00694, 0x04234, 0x06294,  // 112
    0x07800, 0x01900, 0x03402, 0x004A6, 0x00084, 0x00652, 0x00002, 0x00696,
    0x00696, 0x00696, 0x10000, 0x01140, 0x00280, 0x00400, 0x00168, 0x0016A,  // 128
    0x00002, 0x00696, 0x00666, 0x05000, 0x005EE, 0x00696, 0x00696, 0x00696,
    0x00696, 0x00004, 0x00010, 0x00014, 0x00014, 0x08000, 0x00020, 0x00060,  // 144
    0x00002, 0x00696, 0x00666, 0x02800, 0x005EE, 0x00696, 0x00696, 0x01902,
    0x00000, 0x00108, 0x0058E, 0x004A4, 0x007A0, 0x01960, 0x00084, 0x00696,  // 160
    0x00002, 0x05696, 0x00696, 0x05000, 0x00012, 0x00020, 0x00696, 0x00002,
    0x00076, 0x00568, 0x00696, 0x00696, 0x00010, 0x000F4, 0x0033E, 0x08000,  // 176
    0x10000, 0x00004, 0x00696, 0x02800, 0x00696, 0x00696, 0x00696, 0x006A8,
    0x002F6, 0x002F6, 0x002F6, 0x002F6, 0x002F6, 0x002F6, 0x004EE, 0x00486,  // 192
    0x004A6, 0x004A6, 0x004A6, 0x004A6, 0x00108, 0x00108, 0x00108, 0x00108,
    0x0073A, 0x04A94, 0x00696, 0x00696, 0x00696, 0x00696, 0x00696, 0x07800,  // 208
    0x03696, 0x00694, 0x00694, 0x00694, 0x00694, 0x01900, 0x02884, 0x0075A,
    0x002F6, 0x002F6, 0x002F6, 0x002F6, 0x002F6, 0x002F6, 0x005EE, 0x00166,  // 224
    0x004A6, 0x004A6, 0x004A6, 0x004A6, 0x00108, 0x00108, 0x00108, 0x00108,
    0x00EE0, 0x04A94, 0x00696, 0x00696, 0x00696, 0x00696, 0x00696, 0x00060,  // 240
    0x03696, 0x00694, 0x00694, 0x00694, 0x00694, 0x01900, 0x02884, 0x01900,
};
// These are bits 15 and 16, the two dot polygons. SetPunktur lights bit 16 alone for a point and
// both bits for a colon, and puts back the character's own pair for spNone.
constexpr uint32_t kPointBits = (1u << 15) | (1u << 16);

// A comma counts as a point and a semicolon as a colon, both here and when folding in ShowCaption.
bool IsPoint(unsigned char c) { return c == '.' || c == ','; }
bool IsColon(unsigned char c) { return c == ':' || c == ';'; }
}  // namespace

// Codes outside 32..255 give 0, so every bit is clear and Paint draws all sixteen polygons unlit.
uint32_t SegmentMask(unsigned code) { return code >= 32 && code <= 255 ? kMasks[code - 32] : 0; }

// ---- TzSegment ----

TzSegment::TzSegment(TComponent* Owner, QWidget* Parent) : TzDisplayCell(Owner, Parent) {
  TCustomControl::SetColor(clBlack);
  // The 27 entries hold grid units 2 to 28 in pixels, the same multiples Paint computes with g.
  // For example, size 3 gives grid_[0] = 6 and grid_[26] = 84.
  for (int i = 0; i < 27; ++i) grid_[i] = size_ * (i + 2);
  mask_ = SegmentMask(char_);
  UpdateSize();
}

void TzSegment::UpdateSize() {
  // Left and Top are kept, and only the extent follows size_. For example, size 2 gives 38 x 58
  // pixels.
  TCustomControl::SetBounds(Left(), Top(), size_ * 19, size_ * 29);
  update();
}

void TzSegment::DoPaint() {
  if (OnPaint) OnPaint(this);
}

void TzSegment::SizeChanged() {
  // The grid is rebuilt before UpdateSize so the new bounds and the repaint use the new unit.
  for (int i = 0; i < 27; ++i) grid_[i] = size_ * (i + 2);
  UpdateSize();
}

void TzSegment::CharChanged() {
  mask_ = SegmentMask(char_);
  UpdateSize();
}

void TzSegment::SetPunktur(zSegPunktur p) {
  if (p == punktur_) return;
  punktur_ = p;
  // Without a point or colon of its own the cell keeps the dots of its character: a point or colon
  // shown as the character itself stays lit.
  const uint32_t dots = p == spPunktum ? 1u << 16 : p == spColon ? kPointBits : SegmentMask(char_) & kPointBits;
  // The bar bits are kept as they are and only bits 15 and 16 are replaced. A colon therefore
  // lights both dots whatever the character had there.
  mask_ = (mask_ & ~kPointBits) | dots;
  UpdateSize();
}

void TzSegment::SetLitColor(TColor c) {
  if (c == litColor_) return;
  // UpdateSize serves as the repaint here, reapplying the unchanged bounds as it does.
  litColor_ = c;
  UpdateSize();
}

void TzSegment::SetUnLitColor(TColor c) {
  if (c == unLitColor_) return;
  unLitColor_ = c;
  UpdateSize();
}

void TzSegment::Paint() {
  TCanvas* c = Canvas();
  PaintBackground(c);
  // g converts grid units to pixels. The drawing spans units 2 to 18 across and 2 to 28 down,
  // inside the 19 x 29 unit cell.
  auto g = [this](int i) { return size_ * i; };
  // Above size 1, d moves the inner corners of the four diagonal bars one grid unit further in. At
  // size 1 the unit is a single pixel.
  const int d = size_ > 1 ? 1 : 0;
  // Polygon k is drawn for bit k + 1. The last two are the small squares right of the bars, at
  // units 14 to 16 and 26 to 28 down, which are the dot bits 15 and 16.
  const std::vector<TPoint> polygons[16] = {
      {{g(2), g(2)}, {g(16), g(2)}, {g(14), g(4)}, {g(4), g(4)}},
      {{g(2), g(2) + 2}, {g(4), g(4) + 2}, {g(4), g(13) - 1}, {g(2), g(15) - 1}},
      {{g(8), g(4) + 2}, {g(10), g(4) + 2}, {g(10), g(14) - 2}, {g(8), g(14) - 2}},
      {{g(16), g(2) + 2}, {g(14), g(4) + 2}, {g(14), g(13) - 1}, {g(16), g(15) - 1}},
      {{g(2) + 1, g(15)}, {g(3) + 1, g(14)}, {g(9) - 1, g(14)}, {g(9) - 1, g(16)}, {g(3) + 1, g(16)}},
      {{g(9) + 1, g(14)}, {g(15) - 1, g(14)}, {g(16) - 1, g(15)}, {g(15) - 1, g(16)}, {g(9) + 1, g(16)}},
      {{g(2), g(15) + 1}, {g(4), g(17) + 1}, {g(4), g(26) - 2}, {g(2), g(28) - 2}},
      {{g(8), g(16) + 2}, {g(10), g(16) + 2}, {g(10), g(26) - 2}, {g(8), g(26) - 2}},
      {{g(16), g(15) + 1}, {g(14), g(17) + 1}, {g(14), g(26) - 2}, {g(16), g(28) - 2}},
      {{g(2), g(28)}, {g(4), g(26)}, {g(14), g(26)}, {g(16), g(28)}},
      {{g(4) + 2, g(5 + d)}, {g(4) + 2, g(4) + 2}, {g(5 + d), g(4) + 2}, {g(8) - 2, g(12 - d)},
       {g(8) - 2, g(14) - 2}, {g(7 - d), g(14) - 2}},
      {{g(14) - 2, g(5 + d)}, {g(14) - 2, g(4) + 2}, {g(13 - d), g(4) + 2}, {g(10) + 2, g(12 - d)},
       {g(10) + 2, g(14) - 2}, {g(11 + d), g(14) - 2}},
      {{g(4) + 2, g(25 - d)}, {g(4) + 2, g(26) - 2}, {g(5 + d), g(26) - 2}, {g(8) - 2, g(18 + d)},
       {g(8) - 2, g(16) + 2}, {g(7 - d), g(16) + 2}},
      {{g(14) - 2, g(25 - d)}, {g(14) - 2, g(26) - 2}, {g(13 - d), g(26) - 2}, {g(10) + 2, g(18 + d)},
       {g(10) + 2, g(16) + 2}, {g(11 + d), g(16) + 2}},
      {{g(16) + d + 2, g(14)}, {g(18), g(14)}, {g(18), g(16)}, {g(16) + d + 2, g(16)}},
      {{g(16) + d + 2, g(26)}, {g(18), g(26)}, {g(18), g(28)}, {g(16) + d + 2, g(28)}},
  };
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  c->Brush().Style = bsSolid;
  // Every polygon is painted on every pass, unlit ones in unLitColor, so nothing from the previous
  // character remains. Bit 0 is never read.
  for (int bit = 1; bit <= 16; ++bit) {
    TColor col = (mask_ >> bit) & 1 ? litColor_ : unLitColor_;
    c->Pen().Color = col;
    c->Brush().Color = col;
    c->Polygon(polygons[bit - 1]);
  }
  // OnPaint runs last, so anything it draws lies over the segments.
  DoPaint();
}

// ---- TzCustomSegmentLabel ----

void TzCustomSegmentLabel::ShowCaption() {
  // j walks the caption codes and i walks the cells. For example, "1.5" on three cells puts '1' in
  // cell 0, folds '.' into cell 0 as its point, puts '5' in cell 1 and blanks cell 2. Codes left
  // after the last cell are never read.
  std::vector<unsigned char> text = DisplayCodes(Caption());
  std::size_t j = 0;
  int i = 0;
  while (i < NumberOfChars()) {
    TzSegment* cell = Cell(i);
    if (j >= text.size()) {
      cell->SetPunktur(spNone);
      cell->SetChar(' ');
      ++i;
      ++j;
      continue;
    }
    unsigned char c = text[j];
    // A point or colon folds into the cell before it, unless there is none: points and colons in a
    // row all land on that one cell, the last of them setting what it shows.
    bool folds = (IsPoint(c) || IsColon(c)) && i > 0;
    if (folds) {
      // This runs after the earlier cell's SetChar. Setting the character afterwards would rebuild
      // its mask and drop the dot just set.
      Cell(i - 1)->SetPunktur(IsPoint(c) ? spPunktum : spColon);
      ++j;
      continue;
    }
    // Resetting to spNone first means a fold into this cell later is always a change, so it gets
    // past SetPunktur's early return.
    cell->SetPunktur(spNone);
    cell->SetChar(c);
    ++i;
    ++j;
  }
}

// ---- TzSegmentLabel ----

TzSegmentLabel::TzSegmentLabel(TComponent* Owner, QWidget* Parent) : TzCustomSegmentLabel(Owner, Parent) {
  // The plain label starts with eleven cells.
  SetNumberOfChars(11);
}
