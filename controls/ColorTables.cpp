// The named colours of the colour combo box.
#include "controls/ColorComboBox.h"

// Tables of name and value pairs that the colour combo box lists in this order: standard, extra,
// vendor, then system. Where two entries share a value, SetColorValue selects the first in list
// order, so moving entries or tables changes which name is shown.
const std::vector<TzcNamedColor>& StandardColors() {
  // A function-local static is built once, on the first call, and lives until the program ends.
  // FillColors keeps pointers to these vectors while appending.
  static const std::vector<TzcNamedColor> t = {
    {"Black", 0x000000}, {"Maroon", 0x000080}, {"Green", 0x008000}, {"Olive", 0x008080}, {"Navy", 0x800000},
    {"Purple", 0x800080}, {"Teal", 0x808000}, {"Gray", 0x808080}, {"Silver", 0xC0C0C0}, {"Red", 0x0000FF},
    {"Lime", 0x00FF00}, {"Yellow", 0x00FFFF}, {"Blue", 0xFF0000}, {"Fuchsia", 0xFF00FF}, {"Aqua", 0xFFFF00},
    {"White", 0xFFFFFF}};
  // Values put red in the low byte and blue in the high byte, as Red 0x0000FF and Blue 0xFF0000
  // show.
  return t;
}

const std::vector<TzcNamedColor>& ExtraColors() {
  // The names are shown and matched as spelled here. SetColorName compares them apart from letter
  // case, so renaming an entry changes which names it accepts.
  static const std::vector<TzcNamedColor> t = {
    {"Aliceblue", 0xFFF8F0}, {"Anitquewhite", 0xD7EBFA}, {"Aquamarine", 0xD4FF7F}, {"Azure", 0xFFFFF0},
    {"Beige", 0xDCF5F5}, {"Bisque", 0xC4E4FF}, {"Blancedalmomd", 0xCDEBFF}, {"Blueviolet", 0xE22B8A},
    {"Brown", 0x2A2AA5}, {"Burlywood", 0x87B8DE}, {"Cadetblue", 0xA09E5F}, {"Chartreuse", 0x00FF7F},
    {"Chocolate", 0x1E69D2}, {"Coral", 0x507FFF}, {"Cornflowerblue", 0xED9564}, {"Cornsilk", 0xDCF8FF},
    {"Crimson", 0x3C14DC}, {"Darkblue", 0x8B0000}, {"Darkcyan", 0x8B8B00}, {"Darkgoldenrod", 0x0B86B8},
    {"Darkgray", 0xA9A9A9}, {"Darkgreen", 0x006400}, {"Darkkhaki", 0x6BB7BD}, {"Darkmagenta", 0x8B008B},
    {"Darkolivegreen", 0x2F6B55}, {"Darkorange", 0x008CFF}, {"Darkorchid", 0xCC3299}, {"Darkred", 0x00008B},
    {"Darksalmon", 0x7A96E9}, {"Darkseagreen", 0x8FBC8F}, {"Darkslateblue", 0x8B3D48},
    {"Darkslategray", 0x4F4F2F}, {"Darkturquoise", 0xD1CE00}, {"Darkviolet", 0xD30094},
    {"Deeppink", 0x9314FF}, {"Deepskyblue", 0xFFBF00}, {"Dimgray", 0x696969}, {"Dodgerblue", 0xFF901E},
    {"Firebrick", 0x2222B2}, {"Floralwhite", 0xF0FAFF}, {"Forestgreen", 0x228B22}, {"Gainsboro", 0xDCDCDC},
    {"Ghostwhite", 0xFFF8F8}, {"Gold", 0x00D7FF}, {"Goldenrod", 0x20A5DA}, {"Greenyellow", 0x2FFFAD},
    {"Honeydew", 0xF0FFF0}, {"Hotpink", 0xB469FF}, {"Indianred", 0x5C5CCD}, {"Indigo", 0x82004B},
    {"Ivory", 0xF0FFFF}, {"Khaki", 0x8CE6F0}, {"Lavender", 0xFAE6E6}, {"Lavenderblush", 0xF5F0FF},
    {"Lawngreen", 0x00FC7C}, {"Lemonciffon", 0xCDFAFF}, {"Lightblue", 0xE6D8AD}, {"Lightcoral", 0x8080F0},
    {"Lightcyan", 0xFFFFE0}, {"Lightgoldenrodyellow", 0xD2FAFA}, {"Lightgreen", 0x90EE90},
    {"Lightgray", 0xD3D3D3}, {"Lightpink", 0xC1B6FF}, {"Lightsalmon", 0x7AA0FF}, {"Lightseagreen", 0xAAB220},
    {"Lightskyblue", 0xFACE87}, {"Lightslategray", 0x998877}, {"Lightsteelblue", 0xDEC4B0},
    {"Lightyellow", 0xE0FFFF}, {"Limegreen", 0x32CD32}, {"Linen", 0xE6F0FA}, {"Mediumaquamarine", 0xAACD66},
    {"Mediumblue", 0xCD0000}, {"Mediumorchid", 0xD355BA}, {"Mediumpurple", 0xDB7093},
    {"Mediumseagreen", 0x71B33C}, {"Mediumslateblue", 0xEE687B}, {"Mediumspringgreen", 0x9AFA00},
    {"Mediumturquoise", 0xCCD148}, {"Mediumvioletred", 0x8515C7}, {"Midnightblue", 0x701919},
    {"Mintcream", 0xFAFFF5}, {"Mistyrose", 0xE1E4FF}, {"Moccasin", 0xB5E4FF}, {"Navajowhite", 0xADDEFF},
    {"Oldlace", 0xE6F5FD}, {"Olivedrab", 0x238E6B}, {"Orange", 0x00A5FF}, {"Orangered", 0x0045FF},
    {"Orchid", 0xD670DA}, {"Palegoldenrod", 0xAAE8EE}, {"Palegreen", 0x98FB98}, {"Paleturquoise", 0xEEEEAF},
    {"Palevioletred", 0x9370DB}, {"Papayawhip", 0xD5EFFF}, {"Peachpuff", 0xB9DAFF}, {"Peru", 0x3F85CD},
    {"Pink", 0xCBC0FF}, {"Plum", 0xDDA0DD}, {"Powderblue", 0xE6E0B0}, {"Rosybrown", 0x8F8FBC},
    {"Royalblue", 0xE16941}, {"Saddlebrown", 0x13458B}, {"Salmon", 0x7280FA}, {"Sandybrown", 0x60A4F4},
    {"Seagreen", 0x578B2E}, {"Seashell", 0xEEF5FF}, {"Sienna", 0x2D52A0}, {"Skyblue", 0xEBCE87},
    {"Slateblue", 0xCD5A6A}, {"Slategray", 0x908070}, {"Snow", 0xFAFAFF}, {"Springgreen", 0x7FFF00},
    {"Steelblue", 0xB48246}, {"Tan", 0x8CB4D2}, {"Thistle", 0xD8BFD8}, {"Tomato", 0x4763FF},
    {"Turquoise", 0xD0E040}, {"Violet", 0xEE82EE}, {"Wheat", 0xB3DEF5}, {"Whitesmoke", 0xF5F5F5},
    {"Yellowgreen", 0x32CD9A}};
  return t;
}

// Listed only when zcmBrantelColor is among the options.
const std::vector<TzcNamedColor>& VendorColors() {
  static const std::vector<TzcNamedColor> t = {{"BrantelSoft", 0x00FF99FF}};
  return t;
}

// Each value has the 0x80000000 bit set with a running index below it, so none equals a value of
// the other tables. SetColorValue compares values exactly, so a system entry is found only by its
// own value.
const std::vector<TzcNamedColor>& SystemColors() {
  static const std::vector<TzcNamedColor> t = {
    {"clScrollBar", 0x80000000}, {"clBackground", 0x80000001}, {"clActiveCaption", 0x80000002},
    {"clInactiveCaption", 0x80000003}, {"clMenu", 0x80000004}, {"clWindow", 0x80000005},
    {"clWindowFrame", 0x80000006}, {"clMenuText", 0x80000007}, {"clWindowText", 0x80000008},
    {"clCaptionText", 0x80000009}, {"clActiveBorder", 0x8000000A}, {"clInactiveBorder", 0x8000000B},
    {"clAppWorkSpace", 0x8000000C}, {"clHighlight", 0x8000000D}, {"clHighlightText", 0x8000000E},
    {"clBtnFace", 0x8000000F}, {"clBtnShadow", 0x80000010}, {"clGrayText", 0x80000011},
    {"clBtnText", 0x80000012}, {"clInactiveCaptionText", 0x80000013}, {"clBtnHighlight", 0x80000014},
    {"cl3DDkShadow", 0x80000015}, {"cl3DLight", 0x80000016}, {"clInfoText", 0x80000017},
    {"clInfoBk", 0x80000018}};
  // These entries appear only when zcmSysColors is among the options. With no table chosen at all,
  // FillColors falls back to the standard colours.
  return t;
}
