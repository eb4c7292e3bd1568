// The font list box over a fontconfig configuration of its own: a few known fonts in a scratch folder.
#include "controls/zEdit.h"
#include "ControlProbe.h"
#include "FreeingHandler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWidget>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace fs = std::filesystem;

namespace {

const char* const kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// A one-character bitmap font of the given family, character-cell spaced.
std::string BitmapFont(const std::string& family) {
  return "STARTFONT 2.1\nFONT -misc-" + family +
         "-medium-r-normal--8-80-75-75-c-80-iso10646-1\nSIZE 8 75 75\nFONTBOUNDINGBOX 8 8 0 0\n"
         "STARTPROPERTIES 6\nFAMILY_NAME \"" + family +
         "\"\nSPACING \"C\"\nFONT_ASCENT 7\nFONT_DESCENT 1\nCHARSET_REGISTRY \"ISO10646\"\n"
         "CHARSET_ENCODING \"1\"\nENDPROPERTIES\nCHARS 1\nSTARTCHAR A\nENCODING 65\nSWIDTH 500 0\n"
         "DWIDTH 8 0\nBBX 8 8 0 0\nBITMAP\n18\n24\n42\n7E\n42\n42\n42\n00\nENDCHAR\nENDFONT\n";
}

void Write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }

// The fixture is made before anything reads fontconfig's configuration (before the application
// object exists) and removed when the program ends.
struct FontFixture {
  fs::path root, fonts;
  FontFixture() {
    char tmpl[] = "/tmp/vv-fontlist-XXXXXX";
    root = mkdtemp(tmpl);
    fonts = root / "fonts";
    fs::create_directories(fonts);
    fs::create_directories(root / "cache");
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSerif.ttf", "DejaVuSansMono.ttf"}) {
      std::error_code ec;
      fs::copy_file(fs::path(kDejaVu) / f, fonts / f, ec);
    }
    Write(fonts / "testbitmap.bdf", BitmapFont("Testbitmap"));
    auto generic = [](const char* family, const char* g) {
      return std::string("<alias><family>") + family + "</family><default><family>" + g + "</family></default></alias>\n";
    };
    Write(root / "fonts.conf", "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                               "<dir>" + fonts.string() + "</dir>\n<cachedir>" + (root / "cache").string() +
                               "</cachedir>\n" + generic("DejaVu Serif", "serif") + generic("DejaVu Sans", "sans-serif") +
                               generic("DejaVu Sans Mono", "monospace") + "</fontconfig>\n");
    setenv("FONTCONFIG_FILE", (root / "fonts.conf").c_str(), 1);
  }
  ~FontFixture() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};
FontFixture fixture;


std::vector<std::string> Names(TzcFontListBox* l) {
  std::vector<std::string> out;
  for (int i = 0; i < l->count(); ++i) out.push_back(l->item(i)->text().toStdString());
  return out;
}

using V = std::vector<std::string>;

TEST(FontList, ListsTheConfiguredFontsSortedWithTheirKind) {
  ASSERT_TRUE(fs::exists(fixture.fonts / "DejaVuSans.ttf")) << "the DejaVu fonts are needed (fonts-dejavu-core)";
  Host h;
  auto* l = new TzcFontListBox(nullptr, &h.w);
  EXPECT_EQ(Names(l), (V{"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif", "Testbitmap"}));
  EXPECT_EQ(l->FontTypeOf(0), TRUETYPE_FONTTYPE);
  EXPECT_EQ(l->FontTypeOf(3), RASTER_FONTTYPE);
  EXPECT_EQ(l->FontName(), "");
  EXPECT_GE(l->ItemHeight(), 12);
}

TEST(FontList, EachEntryShowsTheGlyphOfItsKind) {
  Host h;
  auto* l = new TzcFontListBox(nullptr, &h.w);
  auto draw = [&](int i) { return DrawnItem(150, 16, [&](TCanvas* c, TRect r) { l->DrawItem(i, c, r, 0); }); };
  // The glyph sits at x = 2, y = (16 - 12) / 2 = 2; its green is transparent.
  QImage tt = draw(0);
  EXPECT_EQ(At(tt, 2, 2), 0x808000u);       // teal corner of the TrueType glyph
  EXPECT_EQ(At(tt, 2 + 11, 2), clWhite);    // green: transparent
  EXPECT_EQ(At(tt, 2 + 5, 2 + 3), 0x800080u);
  QImage raster = draw(3);
  EXPECT_EQ(At(raster, 2 + 1, 2), 0x808080u);
  EXPECT_EQ(At(raster, 2, 2), clWhite);
  EXPECT_EQ(At(raster, 2 + 1, 2 + 1), clWhite);
  int text = 0;  // the name starts after the glyph and a gap of 6
  for (int x = 20; x < 150; ++x)
    for (int y = 0; y < 16; ++y) text += At(tt, x, y) != clWhite;
  EXPECT_GT(text, 20);
  for (int y = 0; y < 16; ++y) EXPECT_EQ(At(tt, 16, y), clWhite);
  EXPECT_EQ(TrueTypeGlyph().Width(), 12);
  EXPECT_EQ(QRgbToTColor(DeviceGlyph().Image().pixel(8, 10)), 0x0000FFu);
  // An index outside the list draws the background alone, as an item of no font.
  for (int i : {-1, l->count(), 1000}) {
    QImage none = draw(i);
    for (int x = 0; x < 150; ++x)
      for (int y = 0; y < 16; ++y) ASSERT_EQ(At(none, x, y), clWhite) << i << " at " << x << "," << y;
  }
}

struct FilterCase {
  TzcFontTypes options;
  V names;
};

class FontFilters : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FontFilters, ListOnlyTheFontsThatPass) {
  Host h;
  auto* l = new TzcFontListBox(nullptr, &h.w);
  l->SetFontOptions(GetParam().options);
  EXPECT_EQ(Names(l), GetParam().names);
}

using O = TzcFontTypes;
const FilterCase kFilters[] = {
    {O(zcftTrueTypeOnly), {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}},
    {O(zcftScaleableOnly), {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}},
    {O(zcftFixedOnly), {"DejaVu Sans Mono", "Testbitmap"}},
    {O(zcftTrueTypeOnly) << zcftFixedOnly, {"DejaVu Sans Mono"}},
    {O(zcftRomanOnly), {"DejaVu Serif"}},
    {O(zcftSwissOnly), {"DejaVu Sans"}},
    {O(zcftModernOnly), {"DejaVu Sans Mono"}},
    {O(zcftScriptOnly), {}},
    {O(zcftDecorativeOnly), {}},
    {O(zcftRomanOnly) << zcftSwissOnly, {}},
    {O(zcftOEMOnly), {}},
    {O(zcftNoOEM), {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif", "Testbitmap"}},
    {O(zcftSymbolOnly), {}},
    {O(zcftWindowsOnly) << zcftTrueTypeOnly, {"DejaVu Sans", "DejaVu Sans Mono", "DejaVu Serif"}},
};
INSTANTIATE_TEST_SUITE_P(Table, FontFilters, ::testing::ValuesIn(kFilters));

TEST(FontList, FontNameSelectsInAnyCaseAndAlwaysReports) {
  Host h;
  auto* l = new TzcFontListBox(nullptr, &h.w);
  int changes = 0;
  l->OnChange = [&](TObject*) { ++changes; };
  l->SetFontName("dejavu SERIF");
  EXPECT_EQ(l->FontName(), "DejaVu Serif");
  EXPECT_EQ(changes, 1);
  l->SetFontName("No Such Font");
  EXPECT_EQ(l->FontName(), "");
  EXPECT_EQ(changes, 2);
  // Device: the empty set lists the screen fonts; the printer adds none of its own.
  l->SetDevice(TzcFontDevice());
  EXPECT_TRUE(l->Device().Contains(zcfdScreen));
  l->SetDevice(TzcFontDevice(zcfdScreen) << zcfdPrinter);
  EXPECT_EQ(l->count(), 4);
  EXPECT_EQ(changes, 2);
}

// A font list on a shown window, large enough to show every font.
static TzcFontListBox* ShownList(Host& h) {
  auto* l = new TzcFontListBox(nullptr, &h.w);
  l->SetBounds(0, 0, 200, 150);
  h.w.show();
  QTest::qWait(10);
  return l;
}

TEST(FontList, AClickReportsTheChosenFont) {
  Host h;
  TzcFontListBox* l = ShownList(h);
  AnsiString chosen;
  l->OnChange = [&](TObject* s) { chosen = static_cast<TzcFontListBox*>(s)->FontName(); };
  QRect r = l->visualItemRect(l->item(2));
  QTest::mouseClick(l->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
  EXPECT_EQ(chosen, "DejaVu Serif");
  l->SetItemIndex(0);  // the program's own choice reports nothing
  EXPECT_EQ(chosen, "DejaVu Serif");
}

// Pressing on one font and dragging to another selects the one the drag reaches, as the list shows
// it: each font the drag passes over is reported.
TEST(FontList, ADragReportsTheFontItReaches) {
  Host h;
  TzcFontListBox* l = ShownList(h);
  l->SetFontName("DejaVu Sans");
  std::vector<std::string> reported;
  l->OnChange = [&](TObject* s) { reported.push_back(static_cast<TzcFontListBox*>(s)->FontName().str()); };
  QWidget* vp = l->viewport();
  auto send = [&](QEvent::Type type, int row, Qt::MouseButton button, Qt::MouseButtons held) {
    QPoint p = l->visualItemRect(l->item(row)).center();
    QMouseEvent e(type, p, vp->mapToGlobal(p), button, held, Qt::NoModifier);
    QApplication::sendEvent(vp, &e);
  };
  send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, 1, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseMove, 2, Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, 2, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(l->FontName(), "DejaVu Serif");
  EXPECT_EQ(reported, (V{"DejaVu Sans Mono", "DejaVu Serif"}));
}

// A handler of the choice may free the list, whether a click or a key chose the font.
TEST(FontList, AChangeHandlerMayFreeTheList) {
  const struct {
    const char* how;
    std::function<void(TzcFontListBox*)> choose;
  } ways[] = {
      {"click",
       [](TzcFontListBox* l) {
         QPoint p = l->visualItemRect(l->item(2)).center();
         QMouseEvent e(QEvent::MouseButtonPress, p, l->viewport()->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                       Qt::NoModifier);
         QApplication::sendEvent(l->viewport(), &e);
       }},
      {"down key",
       [](TzcFontListBox* l) {
         QKeyEvent e(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
         QApplication::sendEvent(l, &e);
       }},
      {"end key",
       [](TzcFontListBox* l) {
         QKeyEvent e(QEvent::KeyPress, Qt::Key_End, Qt::NoModifier);
         QApplication::sendEvent(l, &e);
       }},
  };
  for (const auto& way : ways) {
    for (bool onClick : {false, true}) {
      Host h;
      TzcFontListBox* l = ShownList(h);
      l->SetFontName("DejaVu Sans");
      l->setFocus();
      int changes = 0;
      if (onClick) l->OnChange = [&](TObject*) { ++changes; };
      ExpectFreedByItsHandler(l, onClick ? l->OnClick : l->OnChange, [&] { way.choose(l); },
                              (std::string(way.how) + (onClick ? ", OnClick" : ", OnChange")).c_str());
      EXPECT_EQ(changes, 0) << way.how;  // the list went with its OnClick: no OnChange follows
    }
  }
}

TEST(FontList, RefillsWhenFontsComeAndGo) {
  Host h;
  auto* l = new TzcFontListBox(nullptr, &h.w);
  int changes = 0;
  l->OnChange = [&](TObject*) { ++changes; };
  l->SetFontName("DejaVu Serif");
  changes = 0;
  // A font added to a watched folder appears by itself; the selection stays, nothing is reported.
  Write(fixture.fonts / "second.bdf", BitmapFont("Secondbitmap"));
  QTRY_COMPARE_WITH_TIMEOUT(l->count(), 5, 5000);
  EXPECT_EQ(Names(l)[3], "Secondbitmap");
  EXPECT_EQ(l->FontName(), "DejaVu Serif");
  EXPECT_EQ(changes, 0);
  // The selected font removed: nothing is selected and the name says so.
  l->SetFontName("Secondbitmap");
  changes = 0;
  fs::remove(fixture.fonts / "second.bdf");
  l->SystemFontsChanged();
  EXPECT_EQ(l->count(), 4);
  EXPECT_EQ(l->FontName(), "");
  EXPECT_EQ(l->currentRow(), -1);
  EXPECT_EQ(changes, 0);
}

TEST(FontList, ApplicationFontsAreListed) {
  Host h;
  auto* l = new TzcFontListBox(nullptr, &h.w);
  const fs::path extra = fixture.root / "DejaVuMathTeXGyre.ttf";
  std::error_code ec;
  fs::copy_file(fs::path(kDejaVu) / "DejaVuMathTeXGyre.ttf", extra, ec);
  ASSERT_FALSE(ec) << ec.message();
  const int id = QFontDatabase::addApplicationFont(QString::fromStdString(extra.string()));
  ASSERT_GE(id, 0);
  QTRY_COMPARE_WITH_TIMEOUT(l->count(), 5, 5000);
  EXPECT_EQ(Names(l)[0], "DejaVu Math TeX Gyre");
  QFontDatabase::removeApplicationFont(id);
}

}  // namespace
