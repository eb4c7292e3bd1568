/*
 * Converts the drawing layer's colour and font descriptions to and from Qt's. A system colour has
 * the high bit set and its index in the low byte. GetSysColor resolves it from the running GUI
 * application's palette through a per-index group/role table, or from a fixed table when no GUI
 * application exists. ColorToRGB is the one resolution step, and TColorToQColor goes through it,
 * so named, system and default colours all reach Qt as plain RGB. TFont keeps its height in pixels
 * and converts to points at 96 pixels per inch with rounded scaling. ToQFont also picks a Qt style
 * hint from the pitch or family name, which Qt uses when it has to substitute a family.
 */
#include "platform/gui/Graphics.h"

#include "platform/QtText.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPalette>

#include <cmath>

namespace {

// Classic values, used when no GUI application (and so no palette) exists.
constexpr TColor kClassic[COLOR_SYSCOLOR_COUNT] = {
    0xC8C8C8, 0x808000, 0x800000, 0x808080, 0xC0C0C0, 0xFFFFFF, 0x000000, 0x000000,
    0x000000, 0xFFFFFF, 0xC0C0C0, 0xC0C0C0, 0x808080, 0x800000, 0xFFFFFF, 0xC0C0C0,
    0x808080, 0x808080, 0x000000, 0xC0C0C0, 0xFFFFFF, 0x000000, 0xC0C0C0, 0x000000,
    0xE1FFFF, 0xB5B5B5, 0x800000, 0xD08A0A, 0xC0C0C0, 0x800000, 0xC0C0C0};

// One palette entry. Entry i of kRoles must line up with system colour index i.
struct Role {
  QPalette::ColorGroup group;
  QPalette::ColorRole role;
};

// Which palette entry stands for each system colour.
constexpr Role kRoles[COLOR_SYSCOLOR_COUNT] = {
    {QPalette::Active, QPalette::Window},          // scroll bar
    {QPalette::Active, QPalette::Dark},            // desktop
    {QPalette::Active, QPalette::Highlight},       // active caption
    {QPalette::Active, QPalette::Mid},             // inactive caption
    {QPalette::Active, QPalette::Window},          // menu
    {QPalette::Active, QPalette::Base},            // window
    {QPalette::Active, QPalette::Shadow},          // window frame
    {QPalette::Active, QPalette::WindowText},      // menu text
    {QPalette::Active, QPalette::Text},            // window text
    {QPalette::Active, QPalette::HighlightedText}, // caption text
    {QPalette::Active, QPalette::Window},          // active border
    {QPalette::Active, QPalette::Window},          // inactive border
    {QPalette::Active, QPalette::Mid},             // application workspace
    {QPalette::Active, QPalette::Highlight},       // highlight
    {QPalette::Active, QPalette::HighlightedText}, // highlight text
    {QPalette::Active, QPalette::Button},          // button face
    {QPalette::Active, QPalette::Dark},            // button shadow
    {QPalette::Disabled, QPalette::Text},          // grey text
    {QPalette::Active, QPalette::ButtonText},      // button text
    {QPalette::Disabled, QPalette::WindowText},    // inactive caption text
    {QPalette::Active, QPalette::Light},           // button highlight
    {QPalette::Active, QPalette::Shadow},          // 3D dark shadow
    {QPalette::Active, QPalette::Midlight},        // 3D light
    {QPalette::Active, QPalette::ToolTipText},     // info text
    {QPalette::Active, QPalette::ToolTipBase},     // info background
    {QPalette::Active, QPalette::Mid},             // (unused index)
    {QPalette::Active, QPalette::Link},            // hot light
    {QPalette::Active, QPalette::Highlight},       // gradient active caption
    {QPalette::Active, QPalette::Mid},             // gradient inactive caption
    {QPalette::Active, QPalette::Highlight},       // menu highlight
    {QPalette::Active, QPalette::Window},          // menu bar
};

// Computes a*b/c in double and rounds to nearest, so a*b cannot overflow int and the result is not
// truncated: MulDivRound(11, 72, 96) = lround(8.25) = 8. c must be nonzero; the callers here pass
// 96, 72 or 5.
int MulDivRound(int a, int b, int c) {
  return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

}  // namespace

// Out-of-range indexes give black. The qobject_cast fails both for a bare QCoreApplication and
// when no application exists, and only a GUI application has a palette. Example: COLOR_WINDOW (5)
// reads the Active/Base entry.
TColor GetSysColor(int index) {
  if (index < 0 || index >= COLOR_SYSCOLOR_COUNT) return clBlack;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return kClassic[index];
  const QPalette pal = QGuiApplication::palette();
  return QColorToTColor(pal.color(kRoles[index].group, kRoles[index].role));
}

// clNone and clDefault lack the system bit, so they must be caught first: otherwise clNone (low
// bits 0xFFFFFF) would become white and clDefault black. clBtnFace = 0x8000000F takes index 15.
// Any other value keeps only its low 24 bits.
TColor ColorToRGB(TColor c) {
  if (c == clNone) return clBlack;
  if (c == clDefault) return GetSysColor(COLOR_WINDOW);
  if (c & clSystemColor) return GetSysColor(static_cast<int>(c & 0xFF));
  return c & 0xFFFFFF;
}

QColor TColorToQColor(TColor c) {
  TColor v = ColorToRGB(c);
  return QColor(static_cast<int>(GetRValue(v)), static_cast<int>(GetGValue(v)), static_cast<int>(GetBValue(v)));
}

// Alpha is dropped, and the result is always a plain colour: a clBtnFace sent through
// TColorToQColor comes back as the palette's current RGB, not as clBtnFace.
TColor QColorToTColor(const QColor& c) {
  return RGB(static_cast<unsigned>(c.red()), static_cast<unsigned>(c.green()), static_cast<unsigned>(c.blue()));
}

// ---- TFont ----

int TFont::Size() const {
  // The sign is ignored, so cell and character heights both convert from their magnitude: -11
  // gives lround(8.25) = 8 points.
  int h = Height < 0 ? -Height : Height;
  return MulDivRound(h, 72, PixelsPerInch);
}

// Stores the character-height (negative) form: 8 points gives -lround(10.67) = -11, so the default
// round-trips.
void TFont::SetSize(int points) { Height = -MulDivRound(points, PixelsPerInch, 72); }

QFont TFont::ToQFont() const {
  QFont f(ToQ(Name));
  // A positive height counts the internal leading too; the character height is about 4/5 of it.
  int px = Height < 0 ? -Height : (Height > 0 ? std::max(1, MulDivRound(Height, 4, 5)) : 11);
  // px was chosen just above: Height 0 falls back to 11 pixels, and Height 15 gives lround(12.0) =
  // 12.
  f.setPixelSize(std::max(1, px));
  f.setBold(Style.Contains(fsBold));
  f.setItalic(Style.Contains(fsItalic));
  f.setUnderline(Style.Contains(fsUnderline));
  f.setStrikeOut(Style.Contains(fsStrikeOut));
  if (Pitch == fpFixed) {
    f.setFixedPitch(true);
    f.setStyleHint(QFont::TypeWriter);
  } else {
    // Lowercased so the match ignores case. "serif" counts only without "sans", so "MS Sans Serif"
    // gets SansSerif.
    QString n = ToQ(Name).toLower();
    if (n.contains(QStringLiteral("courier")) || n.contains(QStringLiteral("mono")) ||
        n.contains(QStringLiteral("fixedsys")) || n.contains(QStringLiteral("terminal")))
      f.setStyleHint(QFont::TypeWriter);
    else if (n.contains(QStringLiteral("times")) || (n.contains(QStringLiteral("serif")) && !n.contains(QStringLiteral("sans"))))
      f.setStyleHint(QFont::Serif);
    else
      f.setStyleHint(QFont::SansSerif);
  }
  return f;
}

TFont TFont::FromQFont(const QFont& q) {
  TFont f;
  f.Name = FromQ(q.family());
  // A font given in points (pixelSize not positive) is converted at 96 ppi: 9 pt gives -12. Height
  // is always negative, so it is read back as a character height.
  if (q.pixelSize() > 0)
    f.Height = -q.pixelSize();
  else
    f.Height = -std::max(1, static_cast<int>(std::lround(q.pointSizeF() * PixelsPerInch / 72.0)));
  // Color and Charset keep their defaults rather than coming from the QFont.
  f.Style = TFontStyles();
  if (q.bold()) f.Style << fsBold;
  if (q.italic()) f.Style << fsItalic;
  if (q.underline()) f.Style << fsUnderline;
  if (q.strikeOut()) f.Style << fsStrikeOut;
  // fpVariable is never produced here.
  f.Pitch = q.fixedPitch() ? fpFixed : fpDefault;
  return f;
}
