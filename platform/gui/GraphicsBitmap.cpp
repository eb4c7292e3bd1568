// TBitmap, and the 3D edge painters DrawEdge and Frame3D.
#include "platform/gui/Canvas.h"
#include "platform/QtText.h"

#include <QFileInfo>
#include <QImageReader>

#include <cstring>
#include <limits>
#include <map>

// ---- TBitmap ----

TBitmap::TBitmap() { canvas_.SetTarget(&image_); }

// The delegated constructor binds the canvas to image_ first; SetSize then allocates the pixels,
// all white.
TBitmap::TBitmap(int w, int h) : TBitmap() { SetSize(w, h); }

// The canvas is bound to this bitmap's own image before Assign, so drawing on the copy never
// touches the source.
TBitmap::TBitmap(const TBitmap& o) : TBitmap() { Assign(&o); }

TBitmap& TBitmap::operator=(const TBitmap& o) {
  if (this != &o) Assign(&o);
  return *this;
}

TBitmap::~TBitmap() { canvas_.Release(); }

// Pixels go through SetImage, so they get the same RGB32 conversion and deep copy, then the
// transparency settings and PixelFormat follow. A null source or self-assignment changes nothing.
void TBitmap::Assign(const TBitmap* src) {
  if (!src || src == this) return;
  SetImage(src->image_);
  Transparent = src->Transparent;
  TransparentMode = src->TransparentMode;
  transparentColor_ = src->transparentColor_;
  PixelFormat = src->PixelFormat;
}

// The canvas is flushed before image_ is replaced and re-targeted afterwards. Every path in this
// file that replaces image_ keeps that order.
void TBitmap::SetImage(const QImage& img) {
  canvas_.Flush();
  // Always a private copy: the canvas writes into it.
  image_ = img.isNull() ? QImage() : img.convertToFormat(QImage::Format_RGB32).copy();
  canvas_.SetTarget(&image_);
}

// Negative sizes clamp to 0, and an unchanged size returns at once. A zero dimension leaves a null
// image.
void TBitmap::SetSize(int w, int h) {
  w = std::max(0, w);
  h = std::max(0, h);
  if (w == Width() && h == Height()) return;
  canvas_.Flush();
  if (w == 0 || h == 0) {
    image_ = QImage();
    canvas_.SetTarget(&image_);
    return;
  }
  QImage n(w, h, QImage::Format_RGB32);
  // A failed allocation yields a null QImage, reported as EOutOfResources.
  if (n.isNull()) throw EOutOfResources("Out of system resources");
  // New area is white, and the overlap is copied row by row at 4 bytes a pixel: resizing 10x10 to
  // 20x5 keeps the top-left 10x5.
  n.fill(0xFFFFFFFFu);
  const int cw = std::min(w, Width()), ch = std::min(h, Height());
  for (int y = 0; y < ch; ++y)
    std::memcpy(n.scanLine(y), image_.constScanLine(y), static_cast<std::size_t>(cw) * 4);
  image_ = n;
  canvas_.SetTarget(&image_);
}

void TBitmap::LoadFromFile(const AnsiString& path) {
  QImageReader reader(ToQ(path));
  // The format comes from the content, so a file with the wrong extension still loads. On failure,
  // Qt's reason goes into EFOpenError.
  reader.setDecideFormatFromContent(true);
  QImage img = reader.read();
  if (img.isNull())
    throw EFOpenError("Cannot open picture \"" + path + "\": " + FromQ(reader.errorString()));
  SetImage(img);
}

bool TBitmap::LoadFromMemory(const void* data, std::size_t size) {
  // Fails for null data, zero length or more than int max bytes, since loadFromData takes an int
  // length. The bitmap is unchanged on any failure.
  if (!data || size == 0 || size > static_cast<std::size_t>(std::numeric_limits<int>::max())) return false;
  QImage img;
  if (!img.loadFromData(static_cast<const uchar*>(data), static_cast<int>(size))) return false;
  SetImage(img);
  return true;
}

void TBitmap::SaveToFile(const AnsiString& path) const {
  QString p = ToQ(path);
  // The format follows the extension. A missing or unlisted one writes BMP data under the given
  // name, so "a.gif" holds a BMP. A null image or a failed save throws.
  QByteArray fmt = QFileInfo(p).suffix().toLower().toLatin1();
  if (fmt.isEmpty() || (fmt != "png" && fmt != "jpg" && fmt != "jpeg" && fmt != "bmp" && fmt != "ppm" && fmt != "xpm"))
    fmt = "bmp";
  if (image_.isNull() || !image_.save(p, fmt.constData()))
    throw EFCreateError("Cannot create file \"" + path + "\"");
}

// An explicit fixed colour wins. Otherwise the bottom-left pixel is used, e.g. (0, 15) on a 16x16
// bitmap; an empty bitmap gives clDefault.
TColor TBitmap::TransparentColor() const {
  if (TransparentMode == tmFixed && transparentColor_ != clDefault) return transparentColor_;
  if (Empty()) return clDefault;
  return QRgbToTColor(image_.pixel(0, Height() - 1));
}

void TBitmap::SetTransparentColor(TColor c) {
  transparentColor_ = c;
  // Passing clDefault switches back to reading the corner pixel.
  TransparentMode = c == clDefault ? tmAuto : tmFixed;
}

void TBitmap::Mask(TColor transparent) {
  if (Empty()) return;
  canvas_.Flush();
  // The key is put in QImage's 0xRRGGBB order (clRed 0x0000FF becomes 0xFF0000). Alpha is masked
  // off on both sides.
  const uint32_t key = TColorToQRgb(ColorToRGB(transparent)) & 0xFFFFFFu;
  for (int y = 0; y < Height(); ++y) {
    uint32_t* row = reinterpret_cast<uint32_t*>(image_.scanLine(y));
    // Pixels matching the key become white and all others black, turning the bitmap into a mask.
    for (int x = 0; x < Width(); ++x) row[x] = (row[x] & 0xFFFFFFu) == key ? 0xFFFFFFFFu : 0xFF000000u;
  }
}

// A checkerboard with bk where x+y is even. The cache is keyed by resolved RGB, so a system colour
// and its current value share a bitmap. The cache owns every bitmap, and each lives until program
// exit.
TBitmap* AllocPatternBitmap(TColor bk, TColor fg) {
  static std::map<std::pair<TColor, TColor>, std::unique_ptr<TBitmap>> cache;
  std::unique_ptr<TBitmap>& slot = cache[{ColorToRGB(bk), ColorToRGB(fg)}];
  if (!slot) {
    slot = std::make_unique<TBitmap>(8, 8);
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) slot->Canvas()->Pixels(x, y) = (x + y) % 2 == 0 ? bk : fg;
  }
  return slot.get();
}

// ---- 3D edges ----

namespace {

// An empty or inverted rectangle draws nothing. The caller's brush is restored afterwards.
void FillSolid(TCanvas* c, const TRect& r, TColor color) {
  if (r.Right <= r.Left || r.Bottom <= r.Top) return;
  TBrush keep = c->Brush();
  c->SetBrush(TBrush{color, bsSolid, nullptr});
  c->FillRect(r);
  c->SetBrush(keep);
}

// One band of an edge on the sides asked for: top and left in tl, bottom and right (which own the
// corners they share with the others) in br. The band's sides are taken off r.
void EdgeBand(TCanvas* c, TRect& r, unsigned sides, TColor tl, TColor br) {
  // Left stops one short when the bottom is drawn, and top stops one short of the right. On
  // (0,0,4,4) with all sides, the left column covers y 0..2 and the right column y 0..3.
  if (sides & BF_LEFT) FillSolid(c, Rect(r.Left, r.Top, r.Left + 1, (sides & BF_BOTTOM) ? r.Bottom - 1 : r.Bottom), tl);
  if (sides & BF_TOP) FillSolid(c, Rect(r.Left, r.Top, (sides & BF_RIGHT) ? r.Right - 1 : r.Right, r.Top + 1), tl);
  if (sides & BF_RIGHT) FillSolid(c, Rect(r.Right - 1, r.Top, r.Right, r.Bottom), br);
  if (sides & BF_BOTTOM) FillSolid(c, Rect(r.Left, r.Bottom - 1, r.Right, r.Bottom), br);
  // Shrinking r lets the next band nest inside this one.
  if (sides & BF_LEFT) ++r.Left;
  if (sides & BF_TOP) ++r.Top;
  if (sides & BF_RIGHT) --r.Right;
  if (sides & BF_BOTTOM) --r.Bottom;
}

}  // namespace

bool DrawEdge(TCanvas* canvas, TRect& rc, unsigned edge, unsigned flags) {
  if (!canvas) return false;
  // The function works on a copy, so rc changes only with BF_ADJUST.
  TRect r = rc;
  const unsigned sides = flags & BF_RECT;
  const bool outer = edge & BDR_OUTER, inner = edge & BDR_INNER;
  TColor otl, obr, itl, ibr;
  if (flags & BF_MONO) {
    otl = obr = clWindowFrame;
    itl = ibr = clWindow;
  } else if (flags & BF_FLAT) {
    otl = obr = clBtnShadow;
    itl = ibr = clBtnFace;
  } else {
    // A raised band is light top-left and dark bottom-right; a sunken one reverses that. BF_SOFT
    // swaps the top-left colours of the two bands when both are drawn.
    if (edge & BDR_RAISEDOUTER) { otl = cl3DLight; obr = cl3DDkShadow; }
    else { otl = clBtnShadow; obr = clBtnHighlight; }
    if (edge & BDR_RAISEDINNER) { itl = clBtnHighlight; ibr = clBtnShadow; }
    else { itl = cl3DDkShadow; ibr = cl3DLight; }
    if ((flags & BF_SOFT) && outer && inner) std::swap(otl, itl);
  }
  if (outer) EdgeBand(canvas, r, sides, otl, obr);
  if (inner) EdgeBand(canvas, r, sides, itl, ibr);
  if (flags & BF_MIDDLE) FillSolid(canvas, r, (flags & (BF_MONO | BF_FLAT)) ? clWindow : clBtnFace);
  if (flags & BF_ADJUST) rc = r;
  return true;
}

// The lines use inclusive right and bottom coordinates, hence the decrement before the loop and
// the increment after. r ends shrunk by width on every side: (0,0,10,10) with width 1 becomes
// (1,1,9,9). The pen is set to a default one-pixel pen and restored at the end.
void Frame3D(TCanvas* canvas, TRect& r, TColor topColor, TColor bottomColor, int width) {
  if (!canvas) return;
  TPen keep = canvas->Pen();
  canvas->SetPen(TPen{});
  --r.Bottom;
  --r.Right;
  for (int i = 0; i < width; ++i) {
    canvas->Pen().Color = topColor;
    canvas->Polyline({Point(r.Left, r.Bottom), Point(r.Left, r.Top), Point(r.Right, r.Top)});
    canvas->Pen().Color = bottomColor;
    canvas->Polyline({Point(r.Right, r.Top), Point(r.Right, r.Bottom), Point(r.Left - 1, r.Bottom)});
    ++r.Left;
    ++r.Top;
    --r.Right;
    --r.Bottom;
  }
  ++r.Bottom;
  ++r.Right;
  canvas->SetPen(keep);
}
