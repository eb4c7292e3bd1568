// The installed font families as fontconfig reports them, with what the font list filters on.
#pragma once

#include "platform/AnsiString.h"

#include <vector>

// Font type bits of an entry: raster (bitmap), device, TrueType (any scalable outline font).
constexpr int RASTER_FONTTYPE = 1, DEVICE_FONTTYPE = 2, TRUETYPE_FONTTYPE = 4;
// Family classes (the high nibble of a logical font's pitch-and-family byte).
constexpr int FF_DONTCARE = 0x00, FF_ROMAN = 0x10, FF_SWISS = 0x20, FF_MODERN = 0x30, FF_SCRIPT = 0x40,
              FF_DECORATIVE = 0x50;

struct TzcFontFamily {
  AnsiString Name;
  int Type = 0;           // RASTER_FONTTYPE or TRUETYPE_FONTTYPE
  bool Fixed = false;     // every character has the same advance (monospaced or character cell)
  bool Symbol = false;    // a symbol font (fontconfig's symbol flag)
  bool Western = false;   // covers the Western European letters (the language "en")
};

// Every family of fontconfig's current configuration (system and application fonts), once each,
// in fontconfig's order; a family is outline when any of its faces is.
std::vector<TzcFontFamily> EnumerateFontFamilies();
// The family class that fontconfig's configuration gives a family through the generic family it
// falls back to: serif roman, sans-serif swiss, monospace modern, cursive script, fantasy decorative;
// FF_DONTCARE when the configuration names none.
int FontFamilyClass(const AnsiString& family);
// The folders fontconfig reads fonts from.
std::vector<AnsiString> FontFolders();
// Reloads fontconfig's configuration so that fonts added or removed since are seen.
void RescanFonts();
