// Colours (TColor, named and system colours), fonts, pens and brushes of the drawing layer.
#pragma once

#include "platform/AnsiString.h"
#include "platform/SysUtils.h"

#include <QColor>
#include <QFont>

#include <cstdint>

// A colour as 0x00BBGGRR; 0x80000000 | index names a system colour resolved from the application palette.
using TColor = uint32_t;

constexpr TColor RGB(unsigned r, unsigned g, unsigned b) {
  return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr unsigned GetRValue(TColor c) { return c & 0xFFu; }
constexpr unsigned GetGValue(TColor c) { return (c >> 8) & 0xFFu; }
constexpr unsigned GetBValue(TColor c) { return (c >> 16) & 0xFFu; }

constexpr TColor clBlack = 0x000000, clMaroon = 0x000080, clGreen = 0x008000, clOlive = 0x008080,
                 clNavy = 0x800000, clPurple = 0x800080, clTeal = 0x808000, clGray = 0x808080,
                 clSilver = 0xC0C0C0, clRed = 0x0000FF, clLime = 0x00FF00, clYellow = 0x00FFFF,
                 clBlue = 0xFF0000, clFuchsia = 0xFF00FF, clAqua = 0xFFFF00, clWhite = 0xFFFFFF,
                 clLtGray = 0xC0C0C0, clDkGray = 0x808080;
constexpr TColor clNone = 0x1FFFFFFF, clDefault = 0x20000000;
// A picture too large for the memory there is.
class EOutOfResources : public Exception { using Exception::Exception; };

// What a failed pixel read answers.
constexpr TColor CLR_INVALID = 0xFFFFFFFF;

// System colours by index.
enum : int {
  COLOR_SCROLLBAR = 0, COLOR_BACKGROUND = 1, COLOR_ACTIVECAPTION = 2, COLOR_INACTIVECAPTION = 3,
  COLOR_MENU = 4, COLOR_WINDOW = 5, COLOR_WINDOWFRAME = 6, COLOR_MENUTEXT = 7, COLOR_WINDOWTEXT = 8,
  COLOR_CAPTIONTEXT = 9, COLOR_ACTIVEBORDER = 10, COLOR_INACTIVEBORDER = 11, COLOR_APPWORKSPACE = 12,
  COLOR_HIGHLIGHT = 13, COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
  COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_INACTIVECAPTIONTEXT = 19, COLOR_BTNHIGHLIGHT = 20,
  COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22, COLOR_INFOTEXT = 23, COLOR_INFOBK = 24,
  COLOR_HOTLIGHT = 26, COLOR_GRADIENTACTIVECAPTION = 27, COLOR_GRADIENTINACTIVECAPTION = 28,
  COLOR_MENUHILIGHT = 29, COLOR_MENUBAR = 30, COLOR_SYSCOLOR_COUNT = 31
};
constexpr TColor clSystemColor = 0x80000000;
constexpr TColor clScrollBar = clSystemColor | COLOR_SCROLLBAR, clBackground = clSystemColor | COLOR_BACKGROUND,
                 clActiveCaption = clSystemColor | COLOR_ACTIVECAPTION,
                 clInactiveCaption = clSystemColor | COLOR_INACTIVECAPTION, clMenu = clSystemColor | COLOR_MENU,
                 clWindow = clSystemColor | COLOR_WINDOW, clWindowFrame = clSystemColor | COLOR_WINDOWFRAME,
                 clMenuText = clSystemColor | COLOR_MENUTEXT, clWindowText = clSystemColor | COLOR_WINDOWTEXT,
                 clCaptionText = clSystemColor | COLOR_CAPTIONTEXT,
                 clActiveBorder = clSystemColor | COLOR_ACTIVEBORDER,
                 clInactiveBorder = clSystemColor | COLOR_INACTIVEBORDER,
                 clAppWorkSpace = clSystemColor | COLOR_APPWORKSPACE, clHighlight = clSystemColor | COLOR_HIGHLIGHT,
                 clHighlightText = clSystemColor | COLOR_HIGHLIGHTTEXT, clBtnFace = clSystemColor | COLOR_BTNFACE,
                 clBtnShadow = clSystemColor | COLOR_BTNSHADOW, clGrayText = clSystemColor | COLOR_GRAYTEXT,
                 clBtnText = clSystemColor | COLOR_BTNTEXT,
                 clInactiveCaptionText = clSystemColor | COLOR_INACTIVECAPTIONTEXT,
                 clBtnHighlight = clSystemColor | COLOR_BTNHIGHLIGHT, cl3DDkShadow = clSystemColor | COLOR_3DDKSHADOW,
                 cl3DLight = clSystemColor | COLOR_3DLIGHT, clInfoText = clSystemColor | COLOR_INFOTEXT,
                 clInfoBk = clSystemColor | COLOR_INFOBK, clHotLight = clSystemColor | COLOR_HOTLIGHT,
                 clGradientActiveCaption = clSystemColor | COLOR_GRADIENTACTIVECAPTION,
                 clGradientInactiveCaption = clSystemColor | COLOR_GRADIENTINACTIVECAPTION,
                 clMenuHighlight = clSystemColor | COLOR_MENUHILIGHT, clMenuBar = clSystemColor | COLOR_MENUBAR;

// The RGB value of a system colour index (from the running application's palette).
TColor GetSysColor(int index);
// Resolves system colours to plain 0x00BBGGRR; clNone and clDefault give black and the window colour.
TColor ColorToRGB(TColor c);
QColor TColorToQColor(TColor c);
TColor QColorToTColor(const QColor& c);
// QImage pixel (0xAARRGGBB) <-> plain colour.
constexpr TColor QRgbToTColor(uint32_t p) { return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }
constexpr uint32_t TColorToQRgb(TColor c) {
  return 0xFF000000u | (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
}

// ---- fonts ----

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A set of font styles: TFontStyles() << fsBold << fsItalic.
class TFontStyles {
public:
  constexpr TFontStyles() = default;
  constexpr TFontStyles(TFontStyle s) : bits_(s) {}
  constexpr bool Contains(TFontStyle s) const { return (bits_ & s) != 0; }
  constexpr TFontStyles& operator<<(TFontStyle s) { bits_ |= s; return *this; }
  constexpr TFontStyles& operator>>(TFontStyle s) { bits_ &= ~unsigned(s); return *this; }
  constexpr TFontStyles operator|(TFontStyles o) const { TFontStyles r; r.bits_ = bits_ | o.bits_; return r; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr bool operator==(const TFontStyles&) const = default;
  constexpr unsigned Bits() const { return bits_; }

private:
  unsigned bits_ = 0;
};
constexpr TFontStyles operator|(TFontStyle a, TFontStyle b) { return TFontStyles(a) << b; }

enum TFontPitch { fpDefault, fpVariable, fpFixed };

// A font description. Height < 0 is the character height in pixels, Height > 0 the cell height;
// Size is in points at PixelsPerInch.
class TFont {
public:
  static constexpr int PixelsPerInch = 96;
  AnsiString Name = "MS Sans Serif";
  int Height = -11;  // 8 points
  TColor Color = clWindowText;
  TFontStyles Style;
  TFontPitch Pitch = fpDefault;
  int Charset = 1;  // kept for the controls; text is always Unicode here

  int Size() const;
  void SetSize(int points);
  QFont ToQFont() const;
  static TFont FromQFont(const QFont& f);
  void Assign(const TFont& f) { *this = f; }
  bool operator==(const TFont&) const = default;
};

// ---- pens and brushes ----

enum TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
// Raster modes of a pen: how its colour combines with what is already there.
enum TPenMode { pmBlack, pmWhite, pmNop, pmNot, pmCopy, pmNotCopy, pmMerge, pmMask, pmXor, pmNotXor };

struct TPen {
  TColor Color = clBlack;
  int Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
  bool operator==(const TPen&) const = default;
};

enum TBrushStyle { bsSolid, bsClear, bsHorizontal, bsVertical, bsFDiagonal, bsBDiagonal, bsCross, bsDiagCross };

class TBitmap;
// Brush: a solid colour, a hatch, or (when Bitmap is set) the bitmap's pixels tiled from the
// canvas origin. The bitmap is not owned. Setting Color leaves Style as it is: a clear brush
// stays clear until Style is set back to bsSolid.
struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
  TBitmap* Bitmap = nullptr;
  bool operator==(const TBrush&) const = default;
};

struct TSize {
  int cx = 0, cy = 0;
  bool operator==(const TSize&) const = default;
};
