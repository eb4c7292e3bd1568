// TCanvas (drawing on a QImage with the classic pixel rules), TBitmap, text drawing and 3D edges.
#pragma once

#include "platform/Classes.h"
#include "platform/gui/Graphics.h"

#include <QImage>
#include <QRegion>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

// Raster operations of BitBlt / CopyRect (source S, destination D, brush P).
constexpr uint32_t cmBlackness = 0x00000042, cmDstInvert = 0x00550009, cmMergeCopy = 0x00C000CA,
                   cmMergePaint = 0x00BB0226, cmNotSrcCopy = 0x00330008, cmNotSrcErase = 0x001100A6,
                   cmPatCopy = 0x00F00021, cmPatInvert = 0x005A0049, cmPatPaint = 0x00FB0A09,
                   cmSrcAnd = 0x008800C6, cmSrcCopy = 0x00CC0020, cmSrcErase = 0x00440328,
                   cmSrcInvert = 0x00660046, cmSrcPaint = 0x00EE0086, cmWhiteness = 0x00FF0062;

// Background modes for text and dashed lines.
constexpr int TRANSPARENT = 1, OPAQUE = 2;

// DrawText formats.
constexpr unsigned DT_TOP = 0x0, DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2, DT_VCENTER = 0x4,
                   DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20, DT_EXPANDTABS = 0x40,
                   DT_NOCLIP = 0x100, DT_CALCRECT = 0x400, DT_NOPREFIX = 0x800, DT_HIDEPREFIX = 0x100000,
                   DT_END_ELLIPSIS = 0x8000;

// Edges of DrawEdge.
constexpr unsigned BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4, BDR_SUNKENINNER = 0x8,
                   BDR_OUTER = 0x3, BDR_INNER = 0xC, BDR_RAISED = 0x5, BDR_SUNKEN = 0xA,
                   EDGE_RAISED = BDR_RAISEDOUTER | BDR_RAISEDINNER, EDGE_SUNKEN = BDR_SUNKENOUTER | BDR_SUNKENINNER,
                   EDGE_ETCHED = BDR_SUNKENOUTER | BDR_RAISEDINNER, EDGE_BUMP = BDR_RAISEDOUTER | BDR_SUNKENINNER;
constexpr unsigned BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_TOPLEFT = 0x3,
                   BF_TOPRIGHT = 0x6, BF_BOTTOMLEFT = 0x9, BF_BOTTOMRIGHT = 0xC, BF_RECT = 0xF,
                   BF_MIDDLE = 0x800, BF_SOFT = 0x1000, BF_ADJUST = 0x2000, BF_FLAT = 0x4000, BF_MONO = 0x8000;

class TBitmap;

// Draws on a QImage (RGB32 or ARGB32) with antialiasing off. Rectangles, ellipses and fills leave out
// their right and bottom edges; lines leave out their last pixel. A QPainter is opened on demand and
// closed before direct pixel work, so the canvas may be kept between paints.
class TCanvas {
public:
  TCanvas();
  explicit TCanvas(QImage* target);
  ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // Targets an image (nullptr detaches) with no clip; images of other formats are converted to RGB32
  // in place.
  void SetTarget(QImage* target);
  QImage* Target() const { return target_; }
  // Ends painting and detaches from the image.
  void Release() { SetTarget(nullptr); }
  // Ends the open QPainter (everything drawn so far is in the image either way).
  void Flush();
  int Width() const;
  int Height() const;

  TPen& Pen() { return pen_; }
  TBrush& Brush() { return brush_; }
  TFont& Font() { return font_; }
  const TPen& Pen() const { return pen_; }
  const TBrush& Brush() const { return brush_; }
  const TFont& Font() const { return font_; }
  void SetPen(const TPen& p) { pen_ = p; }
  void SetBrush(const TBrush& b) { brush_ = b; }
  void SetFont(const TFont& f) { font_ = f; }
  TPoint PenPos() const { return penPos_; }
  void SetPenPos(TPoint p) { penPos_ = p; }
  uint32_t CopyMode() const { return copyMode_; }
  void SetCopyMode(uint32_t rop) { copyMode_ = rop; }
  // Text background: OPAQUE fills behind text with the brush colour (unless the brush is clear).
  int BkMode() const { return bkMode_; }
  void SetBkMode(int mode) { bkMode_ = mode; }

  // Clipping, in image coordinates.
  void SetClipRect(const TRect& r);
  void SetClipRegion(const QRegion& r);
  void IntersectClipRect(const TRect& r);
  void ClearClip();
  bool HasClip() const { return clip_.has_value(); }
  QRegion ClipRegion() const;
  TRect ClipRect() const;  // bounds of the drawable area

  // Lines and shapes.
  void MoveTo(int x, int y) { penPos_ = Point(x, y); }
  void LineTo(int x, int y);
  void Rectangle(int l, int t, int r, int b);
  void Rectangle(const TRect& r) { Rectangle(r.Left, r.Top, r.Right, r.Bottom); }
  void FillRect(const TRect& r);
  void FrameRect(const TRect& r);
  void Ellipse(int l, int t, int r, int b);
  void Ellipse(const TRect& r) { Ellipse(r.Left, r.Top, r.Right, r.Bottom); }
  void RoundRect(int l, int t, int r, int b, int cornerW, int cornerH);
  void Polygon(const TPoint* pts, int count);
  void Polygon(const std::vector<TPoint>& pts) { Polygon(pts.data(), static_cast<int>(pts.size())); }
  void Polyline(const TPoint* pts, int count);
  void Polyline(const std::vector<TPoint>& pts) { Polyline(pts.data(), static_cast<int>(pts.size())); }
  // Elliptic arcs in the box (x1,y1)-(x2,y2), counter-clockwise from the ray towards (x3,y3) to the
  // ray towards (x4,y4). Pie closes to the centre, Chord with a straight line; both are filled.
  void Arc(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
  void Pie(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
  void Chord(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
  // Inverts every other pixel of the rectangle's border (drawing it twice removes it).
  void DrawFocusRect(const TRect& r);

  // Pixels: c.Pixels(x, y) = clRed; TColor v = c.Pixels(x, y); outside the image reads CLR_INVALID.
  class PixelRef {
  public:
    PixelRef(TCanvas* c, int x, int y) : c_(c), x_(x), y_(y) {}
    operator TColor() const { return c_->GetPixel(x_, y_); }
    PixelRef& operator=(TColor v) { c_->SetPixel(x_, y_, v); return *this; }
  private:
    TCanvas* c_;
    int x_, y_;
  };
  PixelRef Pixels(int x, int y) { return PixelRef(this, x, y); }
  TColor GetPixel(int x, int y) const;
  void SetPixel(int x, int y, TColor c);

  // Text, in Font (colour Font.Color). TextOut moves PenPos to the text's end.
  void TextOut(int x, int y, const AnsiString& text);
  void TextRect(const TRect& r, int x, int y, const AnsiString& text);
  int TextWidth(const AnsiString& text);
  int TextHeight(const AnsiString& text);
  TSize TextExtent(const AnsiString& text);
  // Formatted text in a rectangle; answers the text's height. DT_CALCRECT only measures and sets
  // r.Right and r.Bottom to bound the text.
  int DrawText(const AnsiString& text, TRect& r, unsigned flags);

  // Pictures. Draw honours the bitmap's Transparent flag.
  void Draw(int x, int y, const TBitmap* bmp);
  void Draw(int x, int y, const QImage& img);
  void StretchDraw(const TRect& dest, const TBitmap* bmp);
  // Copies srcRect of src into dest (scaled when sizes differ) with the CopyMode raster operation.
  void CopyRect(const TRect& dest, const TCanvas* src, const TRect& srcRect);
  void CopyRect(const TRect& dest, const TBitmap* src, const TRect& srcRect);
  void CopyRect(const TRect& dest, const QImage& src, const TRect& srcRect);
  // Any of the 256 three-operand raster operations; src may be null for brush-only operations.
  void BitBlt(int dx, int dy, int w, int h, const QImage* src, int sx, int sy, uint32_t rop);
  // Draws the bitmap's pixels except those of the colour `transparent`.
  void DrawTransparent(int x, int y, const TBitmap* bmp, TColor transparent);
  void DrawTransparent(int x, int y, const QImage& img, TColor transparent);
  // Copies srcRect of bmp to dest, painting the brush where the bitmap has the colour `color`.
  void BrushCopy(const TRect& dest, const TBitmap* bmp, const TRect& srcRect, TColor color);

private:
  friend class TBitmap;
  QPainter& P();
  void PreparePen(QPainter& p) const;
  void PrepareBrush(QPainter& p) const;
  bool Clipped(int x, int y) const;
  QRect DrawableBounds() const;  // image and clip together; empty when nothing can be drawn
  bool PenVisible() const { return pen_.Style != psClear && pen_.Mode != pmNop; }
  // Thin pens are drawn pixel by pixel; wide ones of any style are solid, as the platform draws them.
  bool SimplePen() const { return pen_.Width <= 1; }
  void PlotPen(int x, int y, uint32_t rgb);
  void RawLine(int x0, int y0, int x1, int y1, bool lastPixel);
  void FillRectWith(const TRect& r, const TBrush& b);
  void FillPath(const class QPainterPath& path);
  void StrokePath(const class QPainterPath& path);
  void ArcShape(int kind, int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);
  void TextLine(int x, int y, const QString& s, int underlineAt, const QRect* clip);
  bool TextOpaque() const { return bkMode_ == OPAQUE && brush_.Style != bsClear; }
  const QFont& QtFont() const;
  uint32_t BrushPixel(int x, int y) const;
  QImage StretchedPart(const QImage& src, const TRect& srcRect, const TRect& dest, QPoint* at) const;
  // The brush's pixels for a run of pixel work, its colour resolved once.
  class BrushSource {
  public:
    explicit BrushSource(const TCanvas& c);
    uint32_t At(int x, int y) const { return tiled_ ? canvas_.BrushPixel(x, y) : solid_; }
  private:
    const TCanvas& canvas_;
    bool tiled_;
    uint32_t solid_;
  };

  QImage* target_ = nullptr;
  std::unique_ptr<QPainter> painter_;
  std::optional<QRegion> clip_;
  TPen pen_;
  TBrush brush_;
  TFont font_;
  TPoint penPos_;
  uint32_t copyMode_ = cmSrcCopy;
  int bkMode_ = OPAQUE;
  int64_t styleStep_ = 0;  // position in the dash pattern of the current line run
  mutable std::optional<std::pair<TFont, QFont>> qfont_;  // Font as last converted
};

enum TTransparentMode { tmAuto, tmFixed };
enum TPixelFormat { pfDevice, pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit, pfCustom };

// An off-screen picture over a QImage (RGB32) with its own canvas.
class TBitmap : public TObject {
public:
  TBitmap();
  TBitmap(int w, int h);
  TBitmap(const TBitmap& o);
  TBitmap& operator=(const TBitmap& o);
  ~TBitmap() override;

  int Width() const { return image_.width(); }
  int Height() const { return image_.height(); }
  void SetWidth(int w) { SetSize(w, Height()); }
  void SetHeight(int h) { SetSize(Width(), h); }
  // Keeps the picture's top-left part; new area is white.
  void SetSize(int w, int h);
  bool Empty() const { return image_.isNull() || Width() == 0 || Height() == 0; }
  TCanvas* Canvas() { return &canvas_; }

  // BMP, PNG and the other formats Qt reads; failures throw EFOpenError / EFCreateError.
  void LoadFromFile(const AnsiString& path);
  void SaveToFile(const AnsiString& path) const;
  // Loads a picture held in memory (e.g. a BMP file image); false when it is not one.
  bool LoadFromMemory(const void* data, std::size_t size);
  void Assign(const TBitmap* src);

  bool Transparent = false;
  TTransparentMode TransparentMode = tmAuto;
  // tmAuto: the bottom-left pixel; tmFixed: the colour set.
  TColor TransparentColor() const;
  void SetTransparentColor(TColor c);
  TPixelFormat PixelFormat = pfDevice;  // kept for the controls; storage is always 32-bit

  // Turns the picture into a mask: white where it had `transparent`, black elsewhere.
  void Mask(TColor transparent);

  // The picture; copies taken of it keep their pixels while drawing goes on.
  const QImage& Image() const { return image_; }
  void SetImage(const QImage& img);

private:
  QImage image_;
  TCanvas canvas_;
  TColor transparentColor_ = clDefault;
};

// A shared 8x8 checker of the two colours (bk where x + y is even) for dithered brushes; owned by
// the library, valid until the program ends.
TBitmap* AllocPatternBitmap(TColor bk, TColor fg);

// Draws a 3D edge inside r on the given sides; BF_ADJUST shrinks r by what was drawn.
bool DrawEdge(TCanvas* canvas, TRect& r, unsigned edge, unsigned flags);
inline bool DrawEdge(TCanvas& canvas, TRect& r, unsigned edge, unsigned flags) {
  return DrawEdge(&canvas, r, edge, flags);
}
// Frames r with `width` bands: top and left in topColor, bottom and right in bottomColor; r shrinks by width.
void Frame3D(TCanvas* canvas, TRect& r, TColor topColor, TColor bottomColor, int width);

// Regions with the same pixel rules (right and bottom edges outside).
QRegion RectRegion(int l, int t, int r, int b);
QRegion EllipticRegion(int l, int t, int r, int b);
QRegion RoundRectRegion(int l, int t, int r, int b, int cornerW, int cornerH);
QRegion PolygonRegion(const std::vector<TPoint>& pts, bool winding = false);
