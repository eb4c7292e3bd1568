/*
 * Implements the square needle meter. Setters store clamped properties: a new value only repaints,
 * while every other change goes through Changed(), which marks the kept layers stale. Paint calls
 * UpdateLayers to redraw the cached under-needle picture and the over-needle picture when they are
 * stale, then stacks the under layer, a freshly drawn needle and the over layer. PaintTo draws the
 * same stack straight onto a canvas without the cache. Every drawing step shares the pivot p = W -
 * W/5, used for both x and y.
 */
#include "controls/AnalogueMeter.h"

#include "controls/SteelTexture.h"

#include <QEvent>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <numbers>

// A 1 x 1 face means "no face", because DrawFace skips any bitmap one pixel wide or high. The base
// SetBounds gives the initial 100 x 100 directly.
TzcDinMeter::TzcDinMeter(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  TCustomControl::SetColor(clWhite);
  faceBitmap_.SetSize(1, 1);
  caption1Font_.Name = "Arial";
  caption1Font_.SetSize(12);
  caption1Font_.Style = TFontStyles(fsBold);
  caption1Font_.Color = clBlack;
  caption2Font_.Name = "Arial";
  caption2Font_.SetSize(8);
  caption2Font_.Color = clBlack;
  TCustomControl::SetBounds(Left(), Top(), 100, 100);
}

// For example, w = 30 and h = 200 give a 40 x 40 control.
void TzcDinMeter::SetBounds(int l, int t, int w, int) {
  int side = std::max(w, 40);
  TCustomControl::SetBounds(l, t, side, side);
}

void TzcDinMeter::SetValue(int v) {
  // Stored and redrawn also when it did not change.
  value_ = std::clamp(v, min_, std::max(min_, max_));
  update();
}

void TzcDinMeter::SetMax(int v) {
  // Max stays above Min; at the top of the integer range it can only equal it.
  max_ = v > min_ ? v : (min_ == INT_MAX ? INT_MAX : min_ + 1);
  layersValid_ = false;  // the numbers of the scale
  SetValue(value_);  // re-clamped, and redrawn with the new scale
}

// Used for every property except the value; the next Paint rebuilds both layers.
void TzcDinMeter::Changed() {
  layersValid_ = false;
  update();
}

// Running SetMax again keeps Max above the new Min, re-clamps the value and invalidates the
// layers. For example, Min 200 with Max 100 turns Max into 201.
void TzcDinMeter::SetMin(int v) {
  min_ = v;
  SetMax(max_);
}

int TzcDinMeter::Percent() const {
  // A 64-bit range avoids overflow for Min = INT_MIN and Max = INT_MAX. For example, Min -50, Max
  // 150 and Value 50 give 100 x 100 / 200 = 50; the division truncates.
  int64_t range = int64_t(max_) - min_;
  if (range <= 0) return 0;
  return static_cast<int>((int64_t(value_) - min_) * 100 / range);
}

// The return leaves the enclosing setter. Because the clamped value is compared, an out-of-range
// request that clamps to the current value causes no relayout.
#define VV_STORE_AND_INVALIDATE(field, v) \
  if ((v) == (field)) return;             \
  (field) = (v);                          \
  Changed()

void TzcDinMeter::SetDrawScale(bool v) { VV_STORE_AND_INVALIDATE(drawScale_, v); }
// Five digits at most keeps the "%.Nf" pattern built in DrawScaleMarks well inside its 8-byte
// buffer.
void TzcDinMeter::SetDigitsAfterPoint(int v) { VV_STORE_AND_INVALIDATE(digitsAfterPoint_, std::clamp(v, 0, 5)); }
void TzcDinMeter::SetShadowColor(TColor c) { VV_STORE_AND_INVALIDATE(shadowColor_, c); }
void TzcDinMeter::SetHighLightColor(TColor c) { VV_STORE_AND_INVALIDATE(highLightColor_, c); }
void TzcDinMeter::SetFrameColor(TColor c) { VV_STORE_AND_INVALIDATE(frameColor_, c); }
void TzcDinMeter::SetFrameWidth(int v) { VV_STORE_AND_INVALIDATE(frameWidth_, std::clamp(v, 4, 25)); }
void TzcDinMeter::SetOffSetNumbers(int v) { VV_STORE_AND_INVALIDATE(offSetNumbers_, std::clamp(v, 0, 50)); }
void TzcDinMeter::SetOffSetDots(int v) { VV_STORE_AND_INVALIDATE(offSetDots_, std::clamp(v, 0, 50)); }
void TzcDinMeter::SetScaleType(zcScaleType t) { VV_STORE_AND_INVALIDATE(scaleType_, t); }
void TzcDinMeter::SetCaption1(const AnsiString& s) { VV_STORE_AND_INVALIDATE(caption1_, s); }
void TzcDinMeter::SetCaption2(const AnsiString& s) { VV_STORE_AND_INVALIDATE(caption2_, s); }
void TzcDinMeter::SetCaption2X(unsigned v) { VV_STORE_AND_INVALIDATE(caption2X_, v); }
void TzcDinMeter::SetCaption2Y(unsigned v) { VV_STORE_AND_INVALIDATE(caption2Y_, v); }
void TzcDinMeter::SetNeedleLength(unsigned v) { VV_STORE_AND_INVALIDATE(needleLength_, v); }
void TzcDinMeter::SetSteelLook(bool v) { VV_STORE_AND_INVALIDATE(steelLook_, v); }
void TzcDinMeter::SetDotLength(int v) { VV_STORE_AND_INVALIDATE(dotLength_, std::clamp(v, 0, 50)); }
void TzcDinMeter::SetScaleColor(TColor c) { VV_STORE_AND_INVALIDATE(scaleColor_, c); }
void TzcDinMeter::SetNeedleColor(TColor c) { VV_STORE_AND_INVALIDATE(needleColor_, c); }
#undef VV_STORE_AND_INVALIDATE

void TzcDinMeter::SetCaption1Font(const TFont& f) {
  caption1Font_ = f;
  Changed();
}

void TzcDinMeter::SetCaption2Font(const TFont& f) {
  caption2Font_ = f;
  Changed();
}

void TzcDinMeter::SetFaceBitmap(const TBitmap* b) {
  // Null, or an empty picture, clears the face. The later 1 x 1 size restores the "not drawn"
  // marker.
  if (b && !b->Empty()) faceBitmap_.Assign(b);
  else faceBitmap_.SetImage(QImage());
  if (faceBitmap_.Empty()) faceBitmap_.SetSize(1, 1);
  Changed();
}

bool TzcDinMeter::Emphasised(int i) const {
  // A dot length of 0 or 1 emphasises nothing, so DrawScaleMarks then prints no numbers. Otherwise
  // st2 marks the ends, st3 marks 0, 5 and 10, st6 marks the six even marks, and st11 marks all
  // eleven.
  if (dotLength_ / 2 == 0) return false;
  switch (scaleType_) {
    case st0: return false;
    case st2: return i == 0 || i == 10;
    case st3: return i == 0 || i == 5 || i == 10;
    case st6: return i % 2 == 0;
    case st11: return true;
  }
  return false;
}

void TzcDinMeter::DrawFace(TCanvas* c, int W, int H) {
  int fw = faceBitmap_.Width(), fh = faceBitmap_.Height();
  if (fw <= 1 || fh <= 1) return;
  // A face at least as large as the control is copied and sized to W x H. A smaller face is tiled,
  // with the loops running one tile past W/fw and H/fh so edges are covered. For example, W 100
  // and fw 30 give columns 0..4.
  if (fw >= W && fh >= H) {
    work_.Assign(&faceBitmap_);
    work_.SetSize(W, H);
  } else {
    work_.SetSize(W, H);
    for (int col = 0; col <= W / fw + 1; ++col)
      for (int row = 0; row <= H / fh + 1; ++row) work_.Canvas()->Draw(col * fw, row * fh, faceBitmap_.Image());
    work_.Canvas()->Flush();
  }
  c->Draw(0, 0, work_.Image());
}

void TzcDinMeter::DrawScaleMarks(TCanvas* c, int p) {
  c->Pen().Color = scaleColor_;
  c->Pen().Style = psSolid;
  c->Font() = Font();
  double v = min_;
  double step = (double(max_) - double(min_)) / 10;
  char pattern[8];
  // The format is built at run time. For example, two digits give "%.2f".
  std::snprintf(pattern, sizeof pattern, "%%.%df", digitsAfterPoint_);
  int half = dotLength_ / 2;
  for (int i = 0; i <= 10; ++i, v += step) {
    // The angle is π + i·π/20: mark 0 points left, mark 10 points straight up, in 9-degree steps
    // over a quarter circle.
    double angle = (i + 20) * 2 * std::numbers::pi / 40;
    bool emph = Emphasised(i) && half != 0;
    c->Pen().Width = emph ? 2 : 1;
    // Each mark runs inward from offSetDots_ short of the radius p. For example, with p 80,
    // offSetDots 9 and dotLength 4, it runs from radius 71 to radius 67.
    double outer = p - offSetDots_, inner = p - dotLength_ - offSetDots_;
    c->MoveTo(int(std::trunc(p + std::cos(angle) * outer)) - 1, int(std::trunc(p + std::sin(angle) * outer)) - 1);
    c->LineTo(int(std::trunc(p + std::cos(angle) * inner)) - 1, int(std::trunc(p + std::sin(angle) * inner)) - 1);
    if (!emph) continue;
    char text[64];
    std::snprintf(text, sizeof text, pattern, v);
    int h = c->TextHeight("1") / 2;
    // The number sits further in by offSetNumbers_ plus half a text height, and is centred on its
    // angle by taking off half its width and height.
    double r = p - offSetNumbers_ - h;
    int x = int(std::trunc((p - c->TextWidth(text) / 2) + std::cos(angle) * r)) - 1;
    int y = int(std::trunc((p - h) + std::sin(angle) * r)) - 1;
    c->TextOut(x, y, text);
  }
  c->Pen().Width = 1;
}

void TzcDinMeter::DrawFrame(TCanvas* c, int W, int H, int p) {
  int F = frameWidth_, fw = F / 2;
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  c->Pen().Color = frameColor_;
  c->Brush().Style = bsSolid;
  c->Brush().Color = frameColor_;
  if (steelLook_) c->Brush().Bitmap = SteelTexture();
  // This rectangle centres the dial on the lower-right corner, with a radius of about half the
  // side plus half the frame width. It contains the pivot: for W 100, p is 80 and the radius is
  // 53. Filled, it covers the needle's base.
  TRect dial = Rect(W / 2 - fw, H / 2 - fw, W / 2 + W + fw, H / 2 + H + fw);
  c->Ellipse(dial);
  c->Brush().Style = bsClear;
  c->Pen().Color = highLightColor_;
  c->Ellipse(dial.Left + 1, dial.Top + 1, dial.Right - 1, dial.Bottom - 1);
  c->Pen().Color = shadowColor_;
  c->Ellipse(dial);
  c->Brush().Bitmap = nullptr;

  c->Pen().Color = frameColor_;
  c->Brush().Style = bsSolid;
  c->Brush().Color = frameColor_;
  c->Rectangle(0, 0, W, F);
  c->Rectangle(0, H - F, W, H);
  c->Rectangle(2, 0, F, H);
  c->Rectangle(W - F, 0, W, H);

  struct Bevel {
    TColor color;
    TPoint pts[3];
  };
  const Bevel bevels[] = {
      {shadowColor_, {{0, H}, {0, 0}, {W, 0}}},
      {shadowColor_, {{1, H - 2}, {W - 2, H - 2}, {W - 2, 1}}},
      {shadowColor_, {{W - F, F}, {W - F, H - F}, {F - 1, H - F}}},
      {shadowColor_, {{W - F + 1, F - 2}, {F - 2, F - 2}, {F - 2, H - F + 2}}},
      {clBlack, {{1, H - 1}, {W - 1, H - 1}, {W - 1, 0}}},
      {clBlack, {{W - F, F - 1}, {F - 1, F - 1}, {F - 1, H - F + 1}}},
      {highLightColor_, {{1, H - 2}, {1, 1}, {W - 2, 1}}},
      {highLightColor_, {{W - F + 1, F - 1}, {W - F + 1, H - F + 1}, {F - 2, H - F + 1}}},
  };
  for (const Bevel& b : bevels) {
    c->Pen().Color = b.color;
    c->Polyline(b.pts, 3);
  }

  c->Pen().Color = shadowColor_;
  c->Brush().Style = bsSolid;
  c->Brush().Color = needleColor_;
  // The hub radius is forced odd. For example, W 120 gives 6, which becomes 7.
  int r = W / 20;
  if (r % 2 == 0) ++r;
  c->Ellipse(p - r, p - r, p + r, p + r);
}

void TzcDinMeter::DrawUnder(TCanvas* c, int W, int H, int p) {
  c->Brush().Style = bsSolid;
  c->Brush().Bitmap = nullptr;
  c->Brush().Color = Color();
  c->FillRect(Rect(0, 0, W, H));
  DrawFace(c, W, H);
  c->Brush().Style = bsClear;
  if (drawScale_) DrawScaleMarks(c, p);
  c->Font() = caption1Font_;
  c->TextOut(offSetDots_, offSetDots_, caption1_);
  c->Font() = caption2Font_;
  c->TextOut(int(caption2X_), int(caption2Y_), caption2_);
}

void TzcDinMeter::DrawNeedle(TCanvas* c, int p) {
  // This is the same angle rule as the marks, in 1% steps: 0% points left, 50% points diagonally
  // up-left (1.25π), and 100% points straight up.
  long double a = (Percent() + 200) * 2 * std::numbers::pi_v<long double> / 400;
  c->Pen().Width = 1;
  c->Pen().Style = psSolid;
  c->Pen().Mode = pmCopy;
  c->Pen().Color = needleColor_;
  // A needle reaching far beyond the meter is drawn as one that just does: the end point then
  // stays within the coordinates a line can take, and on the meter it looks the same.
  const long double length = std::min<long double>(needleLength_, 1 << 28);
  c->MoveTo(p - 1, p - 1);
  c->LineTo(int(std::trunc(p + std::cos(a) * length)) - 1, int(std::trunc(p + std::sin(a) * length)) - 1);
}

void TzcDinMeter::PaintTo(TCanvas* c) {
  int W = Width(), H = Height();
  int p = W - W / 5;
  DrawUnder(c, W, H, p);
  DrawNeedle(c, p);
  DrawFrame(c, W, H, p);
}

void TzcDinMeter::UpdateLayers() {
  const int W = Width(), H = Height(), p = W - W / 5;
  // Color() and Font() are compared here because changing them does not call Changed().
  if (layersValid_ && under_.width() == W && under_.height() == H && layersColor_ == Color() && layersFont_ == Font())
    return;
  layersValid_ = true;
  layersColor_ = Color();
  layersFont_ = Font();
  TBitmap under;
  under.SetSize(W, H);
  DrawUnder(under.Canvas(), W, H, p);
  under.Canvas()->Flush();
  under_ = under.Image().convertToFormat(QImage::Format_RGB32);
  // The frame drawn over black and over white: where both agree it drew, elsewhere it left the
  // needle and what lies under it showing.
  TBitmap onBlack, onWhite;
  for (auto [b, colour] : {std::pair{&onBlack, clBlack}, std::pair{&onWhite, clWhite}}) {
    b->SetSize(W, H);
    b->Canvas()->Brush().Color = colour;
    b->Canvas()->FillRect(Rect(0, 0, W, H));
    DrawFrame(b->Canvas(), W, H, p);
    b->Canvas()->Flush();
  }
  const QImage black = onBlack.Image().convertToFormat(QImage::Format_RGB32);
  const QImage white = onWhite.Image().convertToFormat(QImage::Format_RGB32);
  over_ = QImage(W, H, QImage::Format_ARGB32_Premultiplied);
  for (int y = 0; y < H; ++y) {
    const auto* k = reinterpret_cast<const uint32_t*>(black.constScanLine(y));
    const auto* w = reinterpret_cast<const uint32_t*>(white.constScanLine(y));
    auto* o = reinterpret_cast<uint32_t*>(over_.scanLine(y));
    // Setting the top byte makes kept pixels fully opaque. A zero premultiplied pixel is fully
    // transparent.
    for (int x = 0; x < W; ++x) o[x] = k[x] == w[x] ? (k[x] | 0xFF000000u) : 0u;
  }
}

void TzcDinMeter::Paint() {
  UpdateLayers();
  TCanvas* c = Canvas();
  // The under layer, then the needle, then the over layer must come in this order so that the
  // dial, frame and hub hide the needle's base.
  c->Draw(0, 0, under_);
  DrawNeedle(c, Width() - Width() / 5);
  c->Draw(0, 0, over_);
  if (OnPaint) OnPaint(this);
}

void TzcDinMeter::enterEvent(QEnterEvent* e) {
  TCustomControl::enterEvent(e);
  if (OnMouseEnter) OnMouseEnter(this);
}

void TzcDinMeter::leaveEvent(QEvent* e) {
  TCustomControl::leaveEvent(e);
  if (OnMouseLeave) OnMouseLeave(this);
}

void TzcDinMeter::changeEvent(QEvent* e) {
  TCustomControl::changeEvent(e);
  // System colours follow the palette.
  if (e->type() == QEvent::PaletteChange) layersValid_ = false;
}
