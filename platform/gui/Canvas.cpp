/*
 * Draws onto a QImage target that is kept in a 32-bit pixel format, by two routes. One is a
 * QPainter, opened lazily by P(), for wide or styled pens, brushes and paths. The other writes
 * pixels directly, for thin pens, raster modes, frames, colour-keyed and blitted pictures. Direct
 * writes happen only while no painter is open, either after Flush() has ended it or when none was
 * opened. The clip in clip_ is honoured by both routes: the painter gets it on opening, and direct
 * code limits itself with DrawableBounds and Clipped. styleStep_ carries the dash phase from one
 * thin line to the next.
 */
#include "platform/gui/Canvas.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <map>
#include <cmath>
#include <cstdlib>

namespace {

// No bounds or format check: callers keep (x,y) inside the picture, and SetTarget keeps the format
// 32 bits per pixel.
inline uint32_t* PixelAt(QImage* img, int x, int y) {
  return reinterpret_cast<uint32_t*>(img->scanLine(y)) + x;
}

// Pixel value (0x00RRGGBB as QImage holds it) of a colour.
inline uint32_t Rgb(TColor c) { return TColorToQRgb(ColorToRGB(c)) & 0xFFFFFFu; }

// Binary raster mode of the pen applied to destination d and colour c; unknown modes fall back to
// copying. The NOT forms set the top byte, so callers mask the result to 0xFFFFFF.
uint32_t Rop2(TPenMode m, uint32_t d, uint32_t c) {
  switch (m) {
    case pmBlack: return 0;
    case pmWhite: return 0xFFFFFF;
    case pmNop: return d;
    case pmNot: return ~d;
    case pmCopy: return c;
    case pmNotCopy: return ~c;
    case pmMerge: return d | c;
    case pmMask: return d & c;
    case pmXor: return d ^ c;
    case pmNotXor: return ~(d ^ c);
  }
  return c;
}

// One of the 256 ternary raster operations, bit by bit: the result bit for brush p, source s and
// destination d is bit (p << 2 | s << 1 | d) of the code.
inline uint32_t Rop3(unsigned code, uint32_t p, uint32_t s, uint32_t d) {
  // Fast cases, read from the bit rule: 0x88 has bits 3 (s=1,d=1,p=0) and 7 (all 1) set, so it is
  // s & d.
  switch (code) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x88: return s & d;
    case 0xEE: return s | d;
    case 0x66: return s ^ d;
    default: break;
  }
  uint32_t r = 0;
  // Each set bit adds its minterm. For 0x5A, bits 1, 3, 4 and 6 give ~p&~s&d | ~p&s&d | p&~s&~d |
  // p&s&~d, which is p ^ d.
  for (unsigned i = 0; i < 8; ++i) {
    if (!(code & (1u << i))) continue;
    r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
  }
  return r;
}

// Qt raster operation for a pen mode when drawing through the painter; modes without one, pmCopy,
// pmBlack and pmWhite among them, use SourceOver.
QPainter::CompositionMode CompositionFor(TPenMode m) {
  switch (m) {
    case pmNot: return QPainter::RasterOp_NotDestination;
    case pmNotCopy: return QPainter::RasterOp_NotSource;
    case pmMerge: return QPainter::RasterOp_SourceOrDestination;
    case pmMask: return QPainter::RasterOp_SourceAndDestination;
    case pmXor: return QPainter::RasterOp_SourceXorDestination;
    case pmNotXor: return QPainter::RasterOp_NotSourceXorDestination;
    default: return QPainter::CompositionMode_SourceOver;
  }
}

// Dash patterns of thin pens, in pixels: on, off, on, off...
const std::vector<int>& DashPattern(TPenStyle s) {
  // Periods are 24, 6, 24 and 24 pixels; the empty pattern has period 0, which RawLine reads as
  // always on.
  static const std::vector<int> dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3}, solid{};
  switch (s) {
    case psDash: return dash;
    case psDot: return dot;
    case psDashDot: return dashDot;
    case psDashDotDot: return dashDotDot;
    default: return solid;
  }
}

// Orders the corners, e.g. (10,5,2,8) becomes (2,5,10,8).
TRect Normalized(int l, int t, int r, int b) {
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  return Rect(l, t, r, b);
}

// Right and Bottom are exclusive, so (2,5,10,8) becomes a QRect at (2,5) of size 8x3.
QRect ToQRect(const TRect& r) { return QRect(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top); }

}  // namespace

// ---- target and state ----

TCanvas::TCanvas() = default;
TCanvas::TCanvas(QImage* target) { SetTarget(target); }
// Ends any open painter so its drawing reaches the picture before the canvas goes.
TCanvas::~TCanvas() { Flush(); }

// The old painter paints on the old picture, so it is ended first. Other formats are converted in
// place in the caller's QImage, because every direct write reads and writes 32-bit words.
void TCanvas::SetTarget(QImage* target) {
  Flush();
  clip_.reset();  // a clip belongs to the picture it was set for
  target_ = target;
  if (target_ && !target_->isNull()) {
    QImage::Format f = target_->format();
    if (f != QImage::Format_RGB32 && f != QImage::Format_ARGB32 && f != QImage::Format_ARGB32_Premultiplied)
      *target_ = target_->convertToFormat(QImage::Format_RGB32);
  }
}

// Destroying the QPainter ends painting; the next P() opens a fresh one.
void TCanvas::Flush() { painter_.reset(); }

int TCanvas::Width() const { return target_ ? target_->width() : 0; }
int TCanvas::Height() const { return target_ ? target_->height() : 0; }

// Antialiasing and smooth scaling are off so painter output covers whole pixels, as direct writes
// do. The clip is applied only on opening; composition and brush origin are reset on every call,
// so a mode set by an earlier PreparePen does not carry over.
QPainter& TCanvas::P() {
  if (!painter_) {
    painter_ = std::make_unique<QPainter>(target_);
    painter_->setRenderHint(QPainter::Antialiasing, false);
    painter_->setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (clip_) painter_->setClipRegion(*clip_);
  }
  painter_->setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter_->setBrushOrigin(0, 0);
  return *painter_;
}

// Kept for direct writes and for painters opened later, and passed at once to an open painter.
void TCanvas::SetClipRegion(const QRegion& r) {
  clip_ = r;
  if (painter_) painter_->setClipRegion(r);
}
void TCanvas::SetClipRect(const TRect& r) { SetClipRegion(QRegion(ToQRect(Normalized(r.Left, r.Top, r.Right, r.Bottom)))); }
// Intersects with ClipRegion, which is the whole picture when no clip is set; unlike SetClipRect,
// r is not normalized here.
void TCanvas::IntersectClipRect(const TRect& r) {
  SetClipRegion(ClipRegion().intersected(QRegion(ToQRect(r))));
}
// With no clip, direct writes are limited only by the picture's edges.
void TCanvas::ClearClip() {
  clip_.reset();
  if (painter_) painter_->setClipping(false);
}
// Always within the picture; with no target Width and Height are 0, so the region is empty.
QRegion TCanvas::ClipRegion() const {
  QRegion all(0, 0, Width(), Height());
  return clip_ ? clip_->intersected(all) : all;
}
// Converts the bounding rect back to exclusive Right and Bottom.
TRect TCanvas::ClipRect() const {
  QRect b = ClipRegion().boundingRect();
  return Rect(b.left(), b.top(), b.left() + b.width(), b.top() + b.height());
}

// Only the clip's bounding rect is used, so a clip of several rectangles still needs Clipped per
// pixel inside these bounds. Empty with no target.
QRect TCanvas::DrawableBounds() const {
  if (!target_ || target_->isNull()) return QRect();
  const QRect all(0, 0, target_->width(), target_->height());
  return clip_ ? all.intersected(clip_->boundingRect()) : all;
}

// True for any point outside the picture or the clip, and for every point with no target.
bool TCanvas::Clipped(int x, int y) const {
  if (!target_ || x < 0 || y < 0 || x >= target_->width() || y >= target_->height()) return true;
  return clip_ && !clip_->contains(QPoint(x, y));
}

// ---- pixels ----

TColor TCanvas::GetPixel(int x, int y) const {
  // Reads the picture regardless of the clip; outside it, or with no target, CLR_INVALID.
  if (!target_ || x < 0 || y < 0 || x >= target_->width() || y >= target_->height()) return CLR_INVALID;
  const uint32_t* row = reinterpret_cast<const uint32_t*>(target_->constScanLine(y));
  return QRgbToTColor(row[x]);
}

// Flushes first so pending painter output is in the picture before the write.
void TCanvas::SetPixel(int x, int y, TColor c) {
  if (Clipped(x, y)) return;
  Flush();
  *PixelAt(target_, x, y) = TColorToQRgb(ColorToRGB(c));
}

// A bitmap brush is tiled from the canvas origin; the double modulo keeps negatives in range, e.g.
// x = -1 with width 8 gives ((-1 % 8) + 8) % 8 = 7. A clear brush gives 0, and hatched styles give
// their plain colour here.
uint32_t TCanvas::BrushPixel(int x, int y) const {
  if (brush_.Bitmap && !brush_.Bitmap->Empty()) {
    const QImage& img = brush_.Bitmap->Image();
    int px = ((x % img.width()) + img.width()) % img.width();
    int py = ((y % img.height()) + img.height()) % img.height();
    return reinterpret_cast<const uint32_t*>(img.constScanLine(py))[px] & 0xFFFFFFu;
  }
  if (brush_.Style == bsClear) return 0;
  return Rgb(brush_.Color);
}

// solid_ holds the single colour of an untiled brush, or 0 when the brush is a tiled bitmap.
TCanvas::BrushSource::BrushSource(const TCanvas& c) : canvas_(c) {
  tiled_ = c.brush_.Bitmap && !c.brush_.Bitmap->Empty();
  solid_ = tiled_ ? 0 : c.BrushPixel(0, 0);
}

// ---- pen drawing ----

void TCanvas::PlotPen(int x, int y, uint32_t rgb) {
  // Combines the pen colour with the existing pixel by the pen mode and keeps the pixel opaque.
  // The caller must have flushed the painter.
  if (Clipped(x, y)) return;
  uint32_t* p = PixelAt(target_, x, y);
  *p = 0xFF000000u | (Rop2(pen_.Mode, *p & 0xFFFFFFu, rgb) & 0xFFFFFFu);
}

// A one-pixel line from (x0,y0) towards (x1,y1); the end pixel only when lastPixel. Only the steps
// that can land on the drawable area are walked; the dash pattern keeps its phase all the same.
void TCanvas::RawLine(int x0, int y0, int x1, int y1, bool lastPixel) {
  // Pixels are read for the raster modes, so pending painter output has to be in the picture
  // first.
  Flush();
  const std::vector<int>& dash = DashPattern(pen_.Style);
  int period = 0;
  for (int v : dash) period += v;
  // Whether the current phase falls in an on segment: with {18, 6}, steps 0 to 17 are on, 18 to 23
  // off, and 24 starts over.
  auto on = [&]() {
    if (period == 0) return true;
    int64_t pos = styleStep_ % period;
    for (std::size_t i = 0; i < dash.size(); ++i) {
      if (pos < dash[i]) return i % 2 == 0;
      pos -= dash[i];
    }
    return true;
  };
  // 64-bit differences, so ends at opposite extremes of int do not overflow.
  const int64_t dx = std::llabs(int64_t(x1) - x0), dy = std::llabs(int64_t(y1) - y0);
  const int64_t steps = std::max(dx, dy) + (lastPixel ? 1 : 0);
  const int64_t firstStep = styleStep_;
  // The phase advances by the whole length before any early return, so the next connected line
  // continues the pattern even when this one draws nothing.
  styleStep_ += steps;
  if (steps == 0) return;
  // Along the major axis every step moves one pixel; along the minor one, step i has moved
  // ceil((2 minor i - major) / (2 major)) pixels (the Bresenham error term in closed form).
  const bool xMajor = dx >= dy;
  const int64_t major = xMajor ? dx : dy, minor = xMajor ? dy : dx;
  const int64_t m0 = xMajor ? x0 : y0, n0 = xMajor ? y0 : x0;
  const int sm = (xMajor ? x1 >= x0 : y1 >= y0) ? 1 : -1, sn = (xMajor ? y1 >= y0 : x1 >= x0) ? 1 : -1;
  // For major 4 and minor 2, steps 0 to 3 give offsets 0, 0, 1, 1; for negative numerators the
  // truncated quotient of -num is negated, which is the ceiling.
  auto minorAt = [&](int64_t i) -> int64_t {
    if (major == 0) return 0;
    // 128 bits: the product outgrows 64 bits for lines across the whole coordinate range.
    const __int128 num = __int128(2) * minor * i - major, den = __int128(2) * major;
    return static_cast<int64_t>(num >= 0 ? (num + den - 1) / den : -((-num) / den));
  };
  const QRect b = DrawableBounds();
  if (b.isEmpty()) return;
  // right() and bottom() are inclusive in QRect.
  const int64_t mLo = xMajor ? b.left() : b.top(), mHi = xMajor ? b.right() : b.bottom();
  const int64_t nLo = xMajor ? b.top() : b.left(), nHi = xMajor ? b.bottom() : b.right();
  // Steps whose major coordinate is inside.
  int64_t iFirst = sm > 0 ? mLo - m0 : m0 - mHi, iLast = sm > 0 ? mHi - m0 : m0 - mLo;
  // With sm > 0, step i lands on m0 + i, which is inside when mLo - m0 <= i <= mHi - m0; the range
  // is then cut to the steps the line has.
  iFirst = std::max<int64_t>(iFirst, 0);
  iLast = std::min<int64_t>(iLast, steps - 1);
  if (iFirst > iLast) return;
  // A line whose two ends are inside stays inside: only lines that leave the area need the search below.
  const bool inside = iFirst == 0 && iLast == steps - 1 && b.contains(QPoint(x0, y0)) && b.contains(QPoint(x1, y1));
  // The minor offset grows with i: keep the steps whose minor coordinate is inside too.
  const int64_t kLo = sn > 0 ? nLo - n0 : n0 - nHi, kHi = sn > 0 ? nHi - n0 : n0 - nLo;
  // minorAt never decreases with i, so two binary searches find the first step at or beyond kLo
  // and the last at or before kHi.
  if (!inside) {
    int64_t lo = iFirst, hi = iLast + 1;  // first step with minorAt >= kLo
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (minorAt(mid) >= kLo) hi = mid; else lo = mid + 1;
    }
    iFirst = lo;
    lo = iFirst, hi = iLast + 1;  // first step with minorAt > kHi
    while (lo < hi) {
      int64_t mid = lo + (hi - lo) / 2;
      if (minorAt(mid) > kHi) hi = mid; else lo = mid + 1;
    }
    iLast = lo - 1;
    if (iFirst > iLast) return;
  }
  // Gaps of dashed lines show the background colour when the background is opaque.
  const uint32_t penRgb = Rgb(pen_.Color), gapRgb = Rgb(brush_.Color);
  // Gap pixels are painted in the brush colour only when TextOpaque holds; otherwise they stay as
  // they are.
  const bool gaps = TextOpaque();
  // A solid copying pen without a clip only ever lands inside the bounds walked: its pixels are set directly.
  const bool plain = period == 0 && pen_.Mode == pmCopy && !clip_;
  // With no clip the drawable bounds are the whole picture, so every walked pixel indexes inside
  // bits, and pmCopy needs no read of the old pixel.
  uint32_t* const bits = plain ? reinterpret_cast<uint32_t*>(target_->bits()) : nullptr;
  const qsizetype stride = target_->bytesPerLine() / 4;
  // k is the minor offset of the first walked step. err is 2·minor·(i+1) − major − 2·major·k,
  // which is positive exactly when step i+1 moves one further on the minor axis. The slope is at
  // most 1, so k grows by at most 1 per step.
  int64_t k = minorAt(iFirst);
  int64_t err = static_cast<int64_t>(__int128(2) * minor * (iFirst + 1) - major - __int128(2) * major * k);
  for (int64_t i = iFirst; i <= iLast; ++i) {
    const int m = static_cast<int>(m0 + sm * i), n = static_cast<int>(n0 + sn * k);
    const int px = xMajor ? m : n, py = xMajor ? n : m;
    if (plain) {
      bits[py * stride + px] = 0xFF000000u | penRgb;
      if (err > 0) { ++k; err -= 2 * major; }
      err += 2 * minor;
      continue;
    }
    // The phase counts the skipped steps too, so a clipped line keeps the same dashes as an
    // unclipped one.
    styleStep_ = firstStep + i;
    if (on()) PlotPen(px, py, penRgb);
    else if (gaps) PlotPen(px, py, gapRgb);
    if (err > 0) { ++k; err -= 2 * major; }
    err += 2 * minor;
  }
  // The phase ends past every step, including the end pixel when lastPixel.
  styleStep_ = firstStep + steps;
}

// Pens wider than one pixel are always solid. pmBlack and pmWhite replace the colour, and the
// other modes pick a Qt raster operation.
void TCanvas::PreparePen(QPainter& p) const {
  if (!PenVisible()) {
    p.setPen(Qt::NoPen);
    return;
  }
  QPen pen(TColorToQColor(pen_.Color));
  pen.setWidth(std::max(1, pen_.Width));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  switch (pen_.Width > 1 ? psSolid : pen_.Style) {
    case psDash: pen.setStyle(Qt::DashLine); break;
    case psDot: pen.setStyle(Qt::DotLine); break;
    case psDashDot: pen.setStyle(Qt::DashDotLine); break;
    case psDashDotDot: pen.setStyle(Qt::DashDotDotLine); break;
    default: pen.setStyle(Qt::SolidLine); break;
  }
  if (pen_.Mode == pmBlack) pen.setColor(Qt::black);
  if (pen_.Mode == pmWhite) pen.setColor(Qt::white);
  p.setPen(pen);
  p.setCompositionMode(CompositionFor(pen_.Mode));
}

// A non-empty bitmap brush takes precedence over Style.
void TCanvas::PrepareBrush(QPainter& p) const {
  if (brush_.Bitmap && !brush_.Bitmap->Empty()) {
    p.setBrush(QBrush(brush_.Bitmap->Image()));
    return;
  }
  QColor c = TColorToQColor(brush_.Color);
  switch (brush_.Style) {
    case bsClear: p.setBrush(Qt::NoBrush); break;
    case bsHorizontal: p.setBrush(QBrush(c, Qt::HorPattern)); break;
    case bsVertical: p.setBrush(QBrush(c, Qt::VerPattern)); break;
    case bsFDiagonal: p.setBrush(QBrush(c, Qt::FDiagPattern)); break;
    case bsBDiagonal: p.setBrush(QBrush(c, Qt::BDiagPattern)); break;
    case bsCross: p.setBrush(QBrush(c, Qt::CrossPattern)); break;
    case bsDiagCross: p.setBrush(QBrush(c, Qt::DiagCrossPattern)); break;
    default: p.setBrush(QBrush(c)); break;
  }
}

static bool BrushVisible(const TBrush& b) { return b.Style != bsClear || (b.Bitmap && !b.Bitmap->Empty()); }

void TCanvas::FillRectWith(const TRect& r, const TBrush& b) {
  // Nothing to fill for an empty rectangle, a missing picture or an invisible brush.
  if (!target_ || target_->isNull() || r.Right <= r.Left || r.Bottom <= r.Top || !BrushVisible(b)) return;
  // The fast path is taken only while no painter is open, so no pending painter output can
  // overwrite it later.
  if (!painter_ && b.Style == bsSolid && (!b.Bitmap || b.Bitmap->Empty())) {
    // A plain colour while no painter is open is written straight into the picture (the same pixels
    // the painter would fill, without opening one).
    const uint32_t rgb = 0xFF000000u | Rgb(b.Color);
    // The fill is limited to the picture, then to each clip rectangle.
    const QRect area = ToQRect(r) & QRect(0, 0, target_->width(), target_->height());
    uint32_t* const bits = reinterpret_cast<uint32_t*>(target_->bits());
    const qsizetype stride = target_->bytesPerLine() / 4;
    auto fill = [&](const QRect& a) {
      if (a.isEmpty()) return;
      // The first row pixel by pixel, the others copied from it.
      const uint32_t* first = bits + a.top() * stride + a.left();
      std::fill_n(bits + a.top() * stride + a.left(), a.width(), rgb);
      for (int y = a.top() + 1; y <= a.bottom(); ++y) std::copy_n(first, a.width(), bits + y * stride + a.left());
    };
    // A QRegion yields non-overlapping rectangles, so each pixel is filled once.
    if (!clip_) fill(area);
    else
      for (const QRect& c : *clip_) fill(area & c);
    return;
  }
  // PrepareBrush reads brush_, so b is swapped in and the old brush put back afterwards.
  TBrush keep = brush_;
  brush_ = b;
  QPainter& p = P();
  PrepareBrush(p);
  p.fillRect(ToQRect(r), p.brush());
  brush_ = keep;
}

// No outline here. When the pen is visible its raster mode also governs the fill.
void TCanvas::FillPath(const QPainterPath& path) {
  if (!BrushVisible(brush_)) return;
  QPainter& p = P();
  p.setPen(Qt::NoPen);
  PrepareBrush(p);
  if (PenVisible()) p.setCompositionMode(CompositionFor(pen_.Mode));
  p.drawPath(path);
}

void TCanvas::StrokePath(const QPainterPath& path) {
  if (!PenVisible()) return;
  QPainter& p = P();
  PreparePen(p);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
}

// ---- lines and shapes ----

void TCanvas::LineTo(int x, int y) {
  // A simple pen takes RawLine, which leaves out the end pixel; other pens are drawn by the
  // painter between pixel centres. The pen moves to (x,y) even when nothing is drawn.
  if (target_ && !target_->isNull() && PenVisible()) {
    if (SimplePen()) {
      RawLine(penPos_.x, penPos_.y, x, y, false);
    } else {
      QPainter& p = P();
      PreparePen(p);
      p.drawLine(QPointF(penPos_.x + 0.5, penPos_.y + 0.5), QPointF(x + 0.5, y + 0.5));
    }
  }
  penPos_ = Point(x, y);
}

// The phase restarts for each polyline and runs on across its segments. Each segment leaves out
// its end, so shared vertices are drawn once and the last point not at all.
void TCanvas::Polyline(const TPoint* pts, int count) {
  if (!pts || count < 2 || !target_ || target_->isNull() || !PenVisible()) return;
  if (SimplePen()) {
    styleStep_ = 0;
    for (int i = 1; i < count; ++i) RawLine(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, false);
    return;
  }
  QPainterPath path(QPointF(pts[0].x + 0.5, pts[0].y + 0.5));
  for (int i = 1; i < count; ++i) path.lineTo(pts[i].x + 0.5, pts[i].y + 0.5);
  StrokePath(path);
}

// Filled first, then outlined on top; self-crossing parts follow the odd-even rule.
void TCanvas::Polygon(const TPoint* pts, int count) {
  if (!pts || count < 2 || !target_ || target_->isNull()) return;
  // Vertices sit on pixel centres, as the outline's do.
  QPolygonF poly;
  for (int i = 0; i < count; ++i) poly << QPointF(pts[i].x + 0.5, pts[i].y + 0.5);
  QPainterPath fill;
  fill.setFillRule(Qt::OddEvenFill);
  fill.addPolygon(poly);
  fill.closeSubpath();
  FillPath(fill);
  if (!PenVisible()) return;
  if (SimplePen()) {
    styleStep_ = 0;
    for (int i = 0; i < count; ++i) {
      const TPoint& a = pts[i];
      // The modulo closes the outline with the edge from the last point back to the first.
      const TPoint& b = pts[(i + 1) % count];
      RawLine(a.x, a.y, b.x, b.y, false);
    }
    return;
  }
  QPainterPath outline(QPointF(pts[0].x + 0.5, pts[0].y + 0.5));
  for (int i = 1; i < count; ++i) outline.lineTo(pts[i].x + 0.5, pts[i].y + 0.5);
  outline.closeSubpath();
  StrokePath(outline);
}

void TCanvas::FillRect(const TRect& r) { FillRectWith(Normalized(r.Left, r.Top, r.Right, r.Bottom), brush_); }

// Each pixel is filled once: the top row, the bottom row when the height exceeds 1, and side
// columns only for the rows in between. A 3x3 frame gets 3 + 3 + 1 + 1 = 8 pixels.
void TCanvas::FrameRect(const TRect& rr) {
  TRect r = Normalized(rr.Left, rr.Top, rr.Right, rr.Bottom);
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  FillRectWith(Rect(r.Left, r.Top, r.Right, r.Top + 1), brush_);
  if (r.Bottom - r.Top > 1) FillRectWith(Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom), brush_);
  if (r.Bottom - r.Top > 2) {
    FillRectWith(Rect(r.Left, r.Top + 1, r.Left + 1, r.Bottom - 1), brush_);
    if (r.Right - r.Left > 1) FillRectWith(Rect(r.Right - 1, r.Top + 1, r.Right, r.Bottom - 1), brush_);
  }
}

void TCanvas::Rectangle(int l, int t, int rr, int bb) {
  if (!target_ || target_->isNull()) return;
  TRect r = Normalized(l, t, rr, bb);
  if (r.Right - r.Left < 1 || r.Bottom - r.Top < 1) return;
  // psInsideFrame keeps the whole pen width inside the rectangle; other pens take a one-pixel
  // frame. With (0,0,10,10) and a one-pixel pen the fill covers (1,1,9,9).
  int inset = 0;
  if (PenVisible() && pen_.Style == psInsideFrame) inset = std::max(1, pen_.Width);
  else if (PenVisible()) inset = 1;
  // Without a pen the shape is one pixel smaller; with one the fill stops inside the frame.
  TRect inner = PenVisible() ? Rect(r.Left + inset, r.Top + inset, r.Right - inset, r.Bottom - inset)
                             : Rect(r.Left, r.Top, r.Right - 1, r.Bottom - 1);
  if (BrushVisible(brush_) && inner.Right > inner.Left && inner.Bottom > inner.Top) {
    QPainter& p = P();
    p.setPen(Qt::NoPen);
    PrepareBrush(p);
    if (PenVisible()) p.setCompositionMode(CompositionFor(pen_.Mode));
    p.fillRect(ToQRect(inner), p.brush());
  }
  if (!PenVisible()) return;
  if (pen_.Style == psInsideFrame || (pen_.Style == psSolid && pen_.Width <= 1)) {
    // Solid frame: each frame pixel exactly once (matters for the XOR and NOT modes).
    Flush();
    const uint32_t rgb = Rgb(pen_.Color);
    // w is the frame width, limited to the shape's size. Rows within w of the top or bottom get a
    // full span; the others get a left and a right band. The right band starts at no less than
    // Left + w, so the bands cannot overlap: width 3 with w = 2 gives [0,2) and [2,3).
    int w = std::min(inset, std::min(r.Right - r.Left, r.Bottom - r.Top));
    const QRect b = DrawableBounds();
    auto span = [&](int y, int x0, int x1) {  // x1 exclusive; only the part that can show
      for (int x = std::max(x0, b.left()), end = std::min(x1, b.right() + 1); x < end; ++x) PlotPen(x, y, rgb);
    };
    for (int y = std::max(r.Top, b.top()), end = std::min(r.Bottom, b.bottom() + 1); y < end; ++y) {
      if (y < r.Top + w || y >= r.Bottom - w) {
        span(y, r.Left, r.Right);
        continue;
      }
      span(y, r.Left, r.Left + w);
      span(y, std::max(r.Left + w, r.Right - w), r.Right);
    }
    return;
  }
  // Four segments, each without its end pixel, so each corner is drawn once and the dashes run on
  // around the rectangle.
  if (SimplePen()) {
    styleStep_ = 0;
    int R = r.Right - 1, B = r.Bottom - 1;
    RawLine(r.Left, r.Top, R, r.Top, false);
    RawLine(R, r.Top, R, B, false);
    RawLine(R, B, r.Left, B, false);
    RawLine(r.Left, B, r.Left, r.Top, false);
    return;
  }
  // Wide pens are stroked through the centres of the outer pixels, so the pen is centred on the
  // outline.
  QPainterPath path;
  path.addRect(QRectF(r.Left + 0.5, r.Top + 0.5, r.Right - r.Left - 1, r.Bottom - r.Top - 1));
  StrokePath(path);
}

void TCanvas::Ellipse(int l, int t, int rr, int bb) {
  if (!target_ || target_->isNull()) return;
  TRect r = Normalized(l, t, rr, bb);
  if (r.Right - r.Left < 1 || r.Bottom - r.Top < 1) return;
  // The outline runs through the centres of the bounding pixels: columns Left and Right - 1.
  QRectF box(r.Left + 0.5, r.Top + 0.5, r.Right - r.Left - 1, r.Bottom - r.Top - 1);
  QPainterPath path;
  // Without a pen the box keeps its size but moves half a pixel up and left, onto pixel edges.
  path.addEllipse(PenVisible() ? box : box.adjusted(-0.5, -0.5, -0.5, -0.5));
  FillPath(path);
  StrokePath(path);
}

void TCanvas::RoundRect(int l, int t, int rr, int bb, int cw, int ch) {
  if (!target_ || target_->isNull()) return;
  TRect r = Normalized(l, t, rr, bb);
  if (r.Right - r.Left < 1 || r.Bottom - r.Top < 1) return;
  QRectF box(r.Left + 0.5, r.Top + 0.5, r.Right - r.Left - 1, r.Bottom - r.Top - 1);
  if (!PenVisible()) box.adjust(-0.5, -0.5, -0.5, -0.5);
  QPainterPath path;
  // cw and ch give the corner widths, so the radii are half of them.
  path.addRoundedRect(box, std::abs(cw) / 2.0, std::abs(ch) / 2.0);
  FillPath(path);
  StrokePath(path);
}

// kind: 0 arc, 1 pie, 2 chord.
void TCanvas::ArcShape(int kind, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  if (!target_ || target_->isNull()) return;
  TRect r = Normalized(x1, y1, x2, y2);
  if (r.Right - r.Left < 1 || r.Bottom - r.Top < 1) return;
  auto makePath = [&] {
    QRectF box(r.Left + 0.5, r.Top + 0.5, r.Right - r.Left - 1, r.Bottom - r.Top - 1);
    const double cx = (r.Left + r.Right) / 2.0, cy = (r.Top + r.Bottom) / 2.0;
    const double a = std::max(0.5, box.width() / 2), b = std::max(0.5, box.height() / 2);
    // Angles on the ellipse's own parameter (the rays are scaled by the radii); y grows downwards.
    auto angle = [&](int x, int y) { return std::atan2(-(y - cy) / b, (x - cx) / a) * 180.0 / M_PI; };
    double start = angle(x3, y3), end = angle(x4, y4);
    // The arc runs anticlockwise from start to end over (0, 360] degrees; equal end points give a
    // full ellipse.
    double span = end - start;
    while (span <= 0) span += 360.0;
    if (x3 == x4 && y3 == y4) span = 360.0;
    QPainterPath path;
    // Pie: centre to arc and back. Chord: the arc closed by a straight line.
    if (kind == 1) {
      path.moveTo(box.center());
      path.arcTo(box, start, span);
      path.closeSubpath();
    } else {
      path.arcMoveTo(box, start);
      path.arcTo(box, start, span);
      if (kind == 2) path.closeSubpath();
    }
    return path;
  };
  if (kind == 0 && PenVisible() && SimplePen() && pen_.Style == psSolid && pen_.Mode == pmCopy) {
    // A thin solid arc sets the same pixels each time it is drawn with the same corners on a picture
    // of the same size: they are found once by stroking the path onto a blank picture, then set
    // directly (stroking through a painter costs far more than setting a few hundred pixels).
    const std::array<int, 10> key{target_->width(), target_->height(), x1, y1, x2, y2, x3, y3, x4, y4};
    // Each thread has its own cache, which is emptied all at once when it reaches 256 entries.
    static thread_local std::map<std::array<int, 10>, std::vector<QPoint>> arcPixels;
    auto it = arcPixels.find(key);
    if (it == arcPixels.end()) {
      if (arcPixels.size() >= 256) arcPixels.clear();
      QImage blank(target_->size(), QImage::Format_ARGB32_Premultiplied);
      // Every pixel with non-zero alpha after stroking is one the arc touches.
      blank.fill(Qt::transparent);
      {
        QPainter m(&blank);
        m.setRenderHint(QPainter::Antialiasing, false);
        PreparePen(m);
        m.setBrush(Qt::NoBrush);
        m.drawPath(makePath());
      }
      std::vector<QPoint> pixels;
      for (int y = 0; y < blank.height(); ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(blank.constScanLine(y));
        for (int x = 0; x < blank.width(); ++x)
          if (row[x] >> 24) pixels.emplace_back(x, y);
      }
      it = arcPixels.emplace(key, std::move(pixels)).first;
    }
    Flush();
    // The pixels all lie on the picture (they were found on one of its size); only a clip can hold
    // some of them back.
    const uint32_t px = 0xFF000000u | Rgb(pen_.Color);
    uint32_t* const bits = reinterpret_cast<uint32_t*>(target_->bits());
    const qsizetype stride = target_->bytesPerLine() / 4;
    for (const QPoint& q : it->second)
      if (!clip_ || clip_->contains(q)) bits[q.y() * stride + q.x()] = px;
    return;
  }
  const QPainterPath path = makePath();
  // Arcs are never filled.
  if (kind != 0) FillPath(path);
  StrokePath(path);
}

void TCanvas::Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  ArcShape(0, x1, y1, x2, y2, x3, y3, x4, y4);
}
void TCanvas::Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  ArcShape(1, x1, y1, x2, y2, x3, y3, x4, y4);
}
void TCanvas::Chord(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4) {
  ArcShape(2, x1, y1, x2, y2, x3, y3, x4, y4);
}

void TCanvas::DrawFocusRect(const TRect& rr) {
  if (!target_ || target_->isNull()) return;
  TRect r = Normalized(rr.Left, rr.Top, rr.Right, rr.Bottom);
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  Flush();
  const QRect b = DrawableBounds();
  auto flip = [&](int x, int y) {
    // Inverts every other pixel by a checkerboard from the top-left corner: with r at (0,0), (0,0)
    // flips and (1,0) does not. Drawing the same rectangle twice restores the picture.
    if (((int64_t(x) - r.Left + int64_t(y) - r.Top) & 1) != 0 || Clipped(x, y)) return;
    *PixelAt(target_, x, y) ^= 0xFFFFFFu;
  };
  for (int y = std::max(r.Top, b.top()), end = std::min(r.Bottom, b.bottom() + 1); y < end; ++y) {
    if (y == r.Top || y == r.Bottom - 1) {
      for (int x = std::max(r.Left, b.left()), xe = std::min(r.Right, b.right() + 1); x < xe; ++x) flip(x, y);
      continue;
    }
    if (r.Left >= b.left() && r.Left <= b.right()) flip(r.Left, y);
    // A one-pixel-wide rectangle has one side column, which would otherwise flip twice.
    if (r.Right - 1 != r.Left && r.Right - 1 >= b.left() && r.Right - 1 <= b.right()) flip(r.Right - 1, y);
  }
}

// ---- pictures ----

void TCanvas::Draw(int x, int y, const QImage& img) {
  if (!target_ || target_->isNull() || img.isNull()) return;
  // Copied directly only with no painter open, no clip, an RGB32 source and a buffer other than
  // the target's.
  if (!painter_ && !clip_ && img.format() == QImage::Format_RGB32 && img.constBits() != target_->constBits()) {
    // An opaque picture while no painter is open is copied straight in, row by row.
    const QRect area = QRect(x, y, img.width(), img.height()) & QRect(0, 0, target_->width(), target_->height());
    if (area.isEmpty()) return;
    uint32_t* const bits = reinterpret_cast<uint32_t*>(target_->bits());
    const qsizetype stride = target_->bytesPerLine() / 4;
    for (int row = area.top(); row <= area.bottom(); ++row) {
      // row - y and area.left() - x are the source row and column of the first visible pixel.
      const uint32_t* from = reinterpret_cast<const uint32_t*>(img.constScanLine(row - y)) + (area.left() - x);
      std::copy_n(from, area.width(), bits + row * stride + area.left());
    }
    return;
  }
  QPainter& p = P();
  // Pictures without alpha replace the pixels; pictures with alpha blend over them.
  p.setCompositionMode(img.hasAlphaChannel() ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Source);
  if (img.constBits() == target_->constBits())
    p.drawImage(x, y, img.copy());  // drawing the canvas's own picture onto itself
  else
    p.drawImage(x, y, img);
}

// Transparent bitmaps go through DrawTransparent with their key colour.
void TCanvas::Draw(int x, int y, const TBitmap* bmp) {
  if (!bmp || bmp->Empty()) return;
  if (bmp->Transparent)
    DrawTransparent(x, y, bmp->Image(), bmp->TransparentColor());
  else
    Draw(x, y, bmp->Image());
}

// The part of srcRect of src, stretched over dest (nearest pixel), that lands on the drawable area;
// *at receives where it goes. Null when nothing shows. Only the visible part is ever made, so a
// destination far larger than the picture costs no more than the picture.
QImage TCanvas::StretchedPart(const QImage& src, const TRect& srcRect, const TRect& dest, QPoint* at) const {
  // Nearest-pixel mapping: with source width 4 and destination width 8, column 5 of the
  // destination reads source column 5·4/8 = 2. Source positions outside the picture give opaque
  // black.
  const int64_t sw = int64_t(srcRect.Right) - srcRect.Left, sh = int64_t(srcRect.Bottom) - srcRect.Top;
  const int64_t dw = int64_t(dest.Right) - dest.Left, dh = int64_t(dest.Bottom) - dest.Top;
  if (src.isNull() || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return QImage();
  const QRect b = DrawableBounds();
  const int64_t x0 = std::max<int64_t>(dest.Left, b.left()), x1 = std::min<int64_t>(dest.Right, int64_t(b.right()) + 1);
  const int64_t y0 = std::max<int64_t>(dest.Top, b.top()), y1 = std::min<int64_t>(dest.Bottom, int64_t(b.bottom()) + 1);
  if (x0 >= x1 || y0 >= y1) return QImage();
  const QImage in = src.convertToFormat(QImage::Format_RGB32);
  QImage out(int(x1 - x0), int(y1 - y0), QImage::Format_RGB32);
  // A null picture, e.g. when allocation fails, is returned as is.
  if (out.isNull()) return out;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = srcRect.Top + (y - dest.Top) * sh / dh;
    uint32_t* orow = reinterpret_cast<uint32_t*>(out.scanLine(int(y - y0)));
    const bool rowInside = sy >= 0 && sy < in.height();
    const uint32_t* irow = rowInside ? reinterpret_cast<const uint32_t*>(in.constScanLine(int(sy))) : nullptr;
    for (int64_t x = x0; x < x1; ++x) {
      const int64_t sx = srcRect.Left + (x - dest.Left) * sw / dw;
      orow[x - x0] = irow && sx >= 0 && sx < in.width() ? irow[sx] | 0xFF000000u : 0xFF000000u;
    }
  }
  *at = QPoint(int(x0), int(y0));
  return out;
}

void TCanvas::StretchDraw(const TRect& dest, const TBitmap* bmp) {
  if (!bmp || bmp->Empty()) return;
  QPoint at;
  const QImage part = StretchedPart(bmp->Image(), Rect(0, 0, bmp->Width(), bmp->Height()), dest, &at);
  if (part.isNull()) return;
  if (bmp->Transparent)
    DrawTransparent(at.x(), at.y(), part, bmp->TransparentColor());
  else
    Draw(at.x(), at.y(), part);
}

void TCanvas::DrawTransparent(int x, int y, const TBitmap* bmp, TColor transparent) {
  if (bmp) DrawTransparent(x, y, bmp->Image(), transparent);
}

// Colour-keyed copy: pixels whose RGB equals the key are skipped, and the rest are written opaque.
void TCanvas::DrawTransparent(int x, int y, const QImage& src0, TColor transparent) {
  if (!target_ || target_->isNull() || src0.isNull()) return;
  // Only the part of the picture that lands on the drawable area.
  const QRect b = DrawableBounds();
  // Source window that lands on the drawable area: with x = -5 and bounds starting at 0, columns
  // start at 5.
  const int64_t x0 = std::max<int64_t>(0, int64_t(b.left()) - x), x1 = std::min<int64_t>(src0.width(), int64_t(b.right()) + 1 - x);
  const int64_t y0 = std::max<int64_t>(0, int64_t(b.top()) - y), y1 = std::min<int64_t>(src0.height(), int64_t(b.bottom()) + 1 - y);
  if (x0 >= x1 || y0 >= y1) return;
  Flush();
  // A private copy: the source may be this canvas's own image.
  QImage src = src0.copy(int(x0), int(y0), int(x1 - x0), int(y1 - y0)).convertToFormat(QImage::Format_RGB32);
  const uint32_t key = Rgb(transparent);
  for (int sy = 0; sy < src.height(); ++sy) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(src.constScanLine(sy));
    const int ty = int(y + y0 + sy);
    for (int sx = 0; sx < src.width(); ++sx) {
      const int tx = int(x + x0 + sx);
      uint32_t v = row[sx] & 0xFFFFFFu;
      if (v == key || Clipped(tx, ty)) continue;
      *PixelAt(target_, tx, ty) = 0xFF000000u | v;
    }
  }
}

// Pixels of the stretched source that equal color are replaced by the brush, tiled in canvas
// coordinates, or left untouched when the brush is invisible; all other pixels are copied.
void TCanvas::BrushCopy(const TRect& dest, const TBitmap* bmp, const TRect& srcRect, TColor color) {
  if (!bmp || bmp->Empty() || !target_ || target_->isNull()) return;
  QPoint at;
  const QImage src = StretchedPart(bmp->Image(), srcRect, dest, &at);
  if (src.isNull()) return;
  Flush();
  const uint32_t key = Rgb(color);
  const bool brush = BrushVisible(brush_);
  const BrushSource fill(*this);
  for (int sy = 0; sy < src.height(); ++sy) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(src.constScanLine(sy));
    for (int sx = 0; sx < src.width(); ++sx) {
      int x = at.x() + sx, y = at.y() + sy;
      if (Clipped(x, y)) continue;
      uint32_t v = row[sx] & 0xFFFFFFu;
      if (v == key) {
        if (!brush) continue;
        v = fill.At(x, y);
      }
      *PixelAt(target_, x, y) = 0xFF000000u | v;
    }
  }
}

void TCanvas::BitBlt(int dx, int dy, int w, int h, const QImage* src0, int sx, int sy, uint32_t rop) {
  if (!target_ || target_->isNull() || w <= 0 || h <= 0) return;
  // The ternary code sits in bits 16 to 23 of rop.
  const unsigned code = (rop >> 16) & 0xFF;
  // A code reads the source when bits with s=1 differ from bits with s=0. For 0xF0 both masks give
  // 0x30, so no source is read; for 0xCC they give 0x33 and 0x00, so it is. The brush test
  // compares nibbles, p being bit 2 of the index.
  const bool usesSource = ((code >> 2) & 0x33) != (code & 0x33);
  const bool usesBrush = ((code >> 4) & 0x0F) != (code & 0x0F);
  if (usesSource && (!src0 || src0->isNull())) return;
  // The part of the block that lands on the drawable area and, when the source is read, lies
  // inside the source.
  const QRect b = DrawableBounds();
  int64_t x0 = std::max<int64_t>(0, int64_t(b.left()) - dx), x1 = std::min<int64_t>(w, int64_t(b.right()) + 1 - dx);
  int64_t y0 = std::max<int64_t>(0, int64_t(b.top()) - dy), y1 = std::min<int64_t>(h, int64_t(b.bottom()) + 1 - dy);
  if (usesSource) {
    // Also keeps sx + x and sy + y inside the source picture.
    x0 = std::max<int64_t>(x0, -int64_t(sx));
    x1 = std::min<int64_t>(x1, int64_t(src0->width()) - sx);
    y0 = std::max<int64_t>(y0, -int64_t(sy));
    y1 = std::min<int64_t>(y1, int64_t(src0->height()) - sy);
  }
  if (x0 >= x1 || y0 >= y1) return;
  const int cw = int(x1 - x0), ch = int(y1 - y0);
  QImage src;
  // A private copy of the part read: the source may overlap the destination.
  if (usesSource) src = src0->copy(int(sx + x0), int(sy + y0), cw, ch).convertToFormat(QImage::Format_RGB32);
  Flush();
  const BrushSource fill(*this);
  // Inside the bounds only a clip of several rectangles needs a test per pixel.
  const bool pixelClip = clip_ && clip_->rectCount() > 1;
  for (int y = 0; y < ch; ++y) {
    const uint32_t* srow = usesSource ? reinterpret_cast<const uint32_t*>(src.constScanLine(y)) : nullptr;
    const int ty = int(dy + y0 + y);
    uint32_t* drow = PixelAt(target_, int(dx + x0), ty);
    for (int x = 0; x < cw; ++x) {
      const int tx = int(dx + x0 + x);
      if (pixelClip && !clip_->contains(QPoint(tx, ty))) continue;
      uint32_t* d = drow + x;
      uint32_t s = srow ? srow[x] & 0xFFFFFFu : 0;
      // The brush term is 0 when the code does not read it.
      uint32_t v = Rop3(code, usesBrush ? fill.At(tx, ty) : 0, s, *d & 0xFFFFFFu);
      *d = 0xFF000000u | (v & 0xFFFFFFu);
    }
  }
}

void TCanvas::CopyRect(const TRect& dest, const TCanvas* src, const TRect& srcRect) {
  if (src && src->target_) CopyRect(dest, *src->target_, srcRect);
}

void TCanvas::CopyRect(const TRect& dest, const QImage& img, const TRect& srcRect) {
  if (img.isNull()) return;
  // Equal sizes are blitted with copyMode_; BitBlt itself rejects empty sizes.
  if (dest.Width() == srcRect.Width() && dest.Height() == srcRect.Height()) {
    BitBlt(dest.Left, dest.Top, dest.Width(), dest.Height(), &img, srcRect.Left, srcRect.Top, copyMode_);
    return;
  }
  if (dest.Width() <= 0 || dest.Height() <= 0 || srcRect.Width() <= 0 || srcRect.Height() <= 0) return;
  QPoint at;
  const QImage part = StretchedPart(img, srcRect, dest, &at);
  // Otherwise the visible stretched part is blitted from its own origin with the same mode.
  if (!part.isNull()) BitBlt(at.x(), at.y(), part.width(), part.height(), &part, 0, 0, copyMode_);
}

void TCanvas::CopyRect(const TRect& dest, const TBitmap* src, const TRect& srcRect) {
  if (src) CopyRect(dest, src->Image(), srcRect);
}

// ---- regions ----

QRegion RectRegion(int l, int t, int r, int b) { return QRegion(ToQRect(Normalized(l, t, r, b))); }

QRegion EllipticRegion(int l, int t, int r, int b) {
  return QRegion(ToQRect(Normalized(l, t, r, b)), QRegion::Ellipse);
}

QRegion RoundRectRegion(int l, int t, int r, int b, int cw, int ch) {
  TRect n = Normalized(l, t, r, b);
  QPainterPath path;
  path.addRoundedRect(QRectF(ToQRect(n)), std::abs(cw) / 2.0, std::abs(ch) / 2.0);
  // The rounded shape is flattened to a polygon with integer points.
  return QRegion(path.toFillPolygon().toPolygon());
}

QRegion PolygonRegion(const std::vector<TPoint>& pts, bool winding) {
  QPolygon poly;
  for (const TPoint& p : pts) poly << QPoint(p.x, p.y);
  // winding chooses the non-zero rule; otherwise overlaps follow the odd-even rule.
  return QRegion(poly, winding ? Qt::WindingFill : Qt::OddEvenFill);
}
