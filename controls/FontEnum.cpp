// Font families through fontconfig.
#include "controls/FontEnum.h"

#include <fontconfig/fontconfig.h>

#include <cstring>
#include <unordered_map>

std::vector<TzcFontFamily> EnumerateFontFamilies() {
  std::vector<TzcFontFamily> out;
  FcPattern* pat = FcPatternCreate();
  FcObjectSet* os = FcObjectSetBuild(FC_FAMILY, FC_SPACING, FC_OUTLINE, FC_SCALABLE, FC_SYMBOL, FC_LANG, nullptr);
  // An empty pattern matches every font, and the object set limits what each face reports. Both
  // helpers are freed whether or not the list was made.
  FcFontSet* fs = pat && os ? FcFontList(nullptr, pat, os) : nullptr;
  if (os) FcObjectSetDestroy(os);
  if (pat) FcPatternDestroy(pat);
  if (!fs) return out;
  // Maps a family name to its index in out, so later faces of a family merge into its first entry
  // and out keeps first-seen order.
  std::unordered_map<std::string, std::size_t> seen;
  for (int i = 0; i < fs->nfont; ++i) {
    FcPattern* f = fs->fonts[i];
    FcChar8* fam = nullptr;
    if (FcPatternGetString(f, FC_FAMILY, 0, &fam) != FcResultMatch || !fam || !*fam) continue;
    FcBool outline = FcFalse, scalable = FcFalse, symbol = FcFalse;
    FcPatternGetBool(f, FC_OUTLINE, 0, &outline);
    FcPatternGetBool(f, FC_SCALABLE, 0, &scalable);
    FcPatternGetBool(f, FC_SYMBOL, 0, &symbol);
    // These defaults stand for a face that does not report the property.
    int spacing = FC_PROPORTIONAL;
    FcPatternGetInteger(f, FC_SPACING, 0, &spacing);
    FcLangSet* langs = nullptr;
    bool western = FcPatternGetLangSet(f, FC_LANG, 0, &langs) == FcResultMatch && langs &&
                   FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("en")) != FcLangDifferentLang;
    const int type = (outline && scalable) ? TRUETYPE_FONTTYPE : RASTER_FONTTYPE;
    std::string name(reinterpret_cast<const char*>(fam));
    auto it = seen.find(name);
    if (it == seen.end()) {
      seen.emplace(name, out.size());
      out.push_back({AnsiString(name), type, spacing >= FC_MONO, symbol != FcFalse, western});
    } else {
      TzcFontFamily& e = out[it->second];
      // Merging is one-way: one outline face makes the whole family TrueType, and each flag stays
      // set once any face sets it.
      if (type == TRUETYPE_FONTTYPE) e.Type = TRUETYPE_FONTTYPE;
      // Mono and character-cell spacing count as fixed; proportional and dual-width spacing do
      // not.
      e.Fixed = e.Fixed || spacing >= FC_MONO;
      e.Symbol = e.Symbol || symbol;
      e.Western = e.Western || western;
    }
  }
  FcFontSetDestroy(fs);
  return out;
}

int FontFamilyClass(const AnsiString& family) {
  FcPattern* p = FcPatternCreate();
  if (!p) return FF_DONTCARE;
  FcPatternAddString(p, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  // Substitution appends the configuration's fallback families after the given one.
  FcConfigSubstitute(nullptr, p, FcMatchPattern);
  static const struct {
    const char* generic;
    int cls;
  } kGeneric[] = {{"serif", FF_ROMAN},   {"sans-serif", FF_SWISS}, {"sans", FF_SWISS},
                  {"monospace", FF_MODERN}, {"mono", FF_MODERN},    {"cursive", FF_SCRIPT},
                  {"fantasy", FF_DECORATIVE}};
  int cls = FF_DONTCARE;
  FcChar8* s = nullptr;
  // Starts at index 1 to skip the family itself and stops at the first generic name found; "sans"
  // and "mono" are taken as short forms.
  for (int i = 1; cls == FF_DONTCARE && FcPatternGetString(p, FC_FAMILY, i, &s) == FcResultMatch; ++i)
    for (const auto& g : kGeneric)
      if (std::strcmp(reinterpret_cast<const char*>(s), g.generic) == 0) {
        cls = g.cls;
        break;
      }
  FcPatternDestroy(p);
  return cls;
}

std::vector<AnsiString> FontFolders() {
  std::vector<AnsiString> out;
  FcStrList* dirs = FcConfigGetFontDirs(nullptr);
  if (!dirs) return out;
  while (FcChar8* d = FcStrListNext(dirs)) out.emplace_back(std::string(reinterpret_cast<const char*>(d)));
  FcStrListDone(dirs);
  return out;
}

void RescanFonts() { FcInitReinitialize(); }
