// The font list box.
#include "controls/FontListBox.h"

#include <QFileSystemWatcher>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace {

// Item data role under which each item stores its family's font type bits, read back by FontTypeOf
// and DrawItem.
constexpr int kFontTypeRole = Qt::UserRole + 7;

// Builds a 12 x 12 bitmap from 12 strings of 12 characters: each pixel takes the colour paired
// with its character, or white when no pair matches; since the loop does not stop at a match, a
// later pair with the same character wins.
TBitmap MakeGlyph(const char* const rows[12], const std::pair<char, TColor>* colours, int n) {
  TBitmap b(12, 12);
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) {
      TColor c = clWhite;
      for (int i = 0; i < n; ++i)
        if (colours[i].first == rows[y][x]) c = colours[i].second;
      b.Canvas()->SetPixel(x, y, c);
    }
  return b;
}

}  // namespace

const TBitmap& TrueTypeGlyph() {
  static const char* const rows[12] = {"111111119999", "119119119999", "199119919999", "199122222222",
                                       "999122922922", "999129922992", "999129922992", "999119922999",
                                       "911111122999", "999999922999", "999999922999", "999992222229"};
  static const std::pair<char, TColor> colours[] = {{'1', 0x808000}, {'2', 0x800080}, {'9', 0x008000}};
  static const TBitmap glyph = MakeGlyph(rows, colours, 3);
  return glyph;
}

const TBitmap& DeviceGlyph() {
  static const char* const rows[12] = {"992222222299", "9921....1299", "992.2222.299", "9921....1299",
                                       "992.2222.299", "9921....1299", "992.2222.299", "9921....1299",
                                       "922222222229", "233333333312", "211111114112", "922222222229"};
  static const std::pair<char, TColor> colours[] = {
      {'1', 0x808080}, {'2', clBlack}, {'3', 0xC0C0C0}, {'4', 0x0000FF}, {'9', 0x008000}, {'.', clWhite}};
  static const TBitmap glyph = MakeGlyph(rows, colours, 6);
  return glyph;
}

const TBitmap& RasterGlyph() {
  // Grey dots at odd x on even rows, 6 rows of 6 dots, on a white ground; built on first use and
  // returned as the same bitmap afterwards.
  static const TBitmap glyph = [] {
    TBitmap b(12, 12);
    b.Canvas()->Brush().Color = clWhite;
    b.Canvas()->FillRect(Rect(0, 0, 12, 12));
    for (int y = 0; y < 12; y += 2)
      for (int x = 1; x < 12; x += 2) b.Canvas()->SetPixel(x, y, 0x808080);
    return b;
  }();
  return glyph;
}

// Each option set in o is a test that f must pass; the family fails at the first test it does not
// meet, and with no option set every family passes.
bool FontPassesFilter(const TzcFontFamily& f, TzcFontTypes o) {
  if (o.Contains(zcftWindowsOnly) && (f.Symbol || !f.Western)) return false;
  if (o.Contains(zcftSymbolOnly) && !f.Symbol) return false;
  if (o.Contains(zcftTrueTypeOnly) && !(f.Type & TRUETYPE_FONTTYPE)) return false;
  if (o.Contains(zcftFixedOnly) && !f.Fixed) return false;
  // No font here carries the OEM (DOS code page) character set: OEM-only lists nothing, no-OEM drops nothing.
  if (o.Contains(zcftOEMOnly)) return false;
  if (o.Contains(zcftScaleableOnly) && (f.Type & RASTER_FONTTYPE)) return false;
  static const std::pair<TzcFontType, int> families[] = {{zcftDecorativeOnly, FF_DECORATIVE},
                                                         {zcftModernOnly, FF_MODERN},
                                                         {zcftRomanOnly, FF_ROMAN},
                                                         {zcftScriptOnly, FF_SCRIPT},
                                                         {zcftSwissOnly, FF_SWISS}};
  int cls = -1;  // looked up only when a family option asks for it
  for (auto [opt, want] : families)
    if (o.Contains(opt)) {
      if (cls < 0) cls = FontFamilyClass(f.Name);
      if (cls != want) return false;
    }
  return true;
}

TzcFontListBox::TzcFontListBox(TComponent* Owner, QWidget* Parent) : TzcCustomListBox(Owner, Parent) {
  clickFromMouse_ = false;  // a selection made by the user is the click
  SetFrameStyle(zcetNormal);
  // Every row gets one height, so the view need not measure each item; itemHeight_ is set first
  // because the delegate below returns it.
  setUniformItemSizes(true);
  itemHeight_ = ItemHeightFromFont();
  // The delegate asks for height, font, colour and drawing through these lambdas on each use, so
  // later changes to itemHeight_ or Font take effect without a new delegate.
  setItemDelegate(new TzcOwnerDrawDelegate(
      this, [this] { return itemHeight_; }, [this]() -> const TFont& { return Font(); },
      [this] { return Color(); },
      [this](int i, TCanvas* c, TRect r, TOwnerDrawState s) { DrawItem(i, c, r, s); }));
  // Rows set by code change outside any ByUser call or while refilling_ is set, so only a row
  // change made by the user's mouse or keys leads to Click.
  QObject::connect(this, &QListWidget::currentRowChanged, [this](int) {
    if (userInput_ > 0 && !refilling_) Notify([this] { Click(); });
  });
  // Fonts added to or removed from the application, and changes in fontconfig's font folders.
  QObject::connect(qApp, &QGuiApplication::fontDatabaseChanged, this, [this] { Refill(); });
  rescan_ = new QTimer(this);
  rescan_->setSingleShot(true);
  // directoryChanged restarts this single-shot timer each time, so changes less than 300 ms apart
  // end in one SystemFontsChanged call, 300 ms after the last.
  rescan_->setInterval(300);  // one rescan for a burst of file changes
  QObject::connect(rescan_, &QTimer::timeout, this, [this] { SystemFontsChanged(); });
  watcher_ = new QFileSystemWatcher(this);
  QObject::connect(watcher_, &QFileSystemWatcher::directoryChanged, rescan_, qOverload<>(&QTimer::start));
  // Folders are watched before the first fill; that fill runs with refilling_ set, so it raises no
  // OnChange.
  WatchFontFolders();
  FillFonts();
}

TzcFontListBox::~TzcFontListBox() = default;

// Compares the folders to watch with those already watched, removing only folders that are gone
// and adding only new ones, so folders still present are left as they are.
void TzcFontListBox::WatchFontFolders() {
  QStringList now;
  for (const AnsiString& d : FontFolders()) now << QString::fromUtf8(d.c_str());
  QStringList old = watcher_->directories();
  for (const QString& d : old)
    if (!now.contains(d)) watcher_->removePath(d);
  for (const QString& d : now)
    if (!old.contains(d)) watcher_->addPath(d);
}

// Runs after a burst of folder changes: the fonts are read again, folders that appeared or
// vanished are watched or dropped, then the list is refilled keeping its selection.
void TzcFontListBox::SystemFontsChanged() {
  RescanFonts();
  WatchFontFolders();
  Refill();
}

// Text cell plus 3, but at least 9 and the glyph height: ascent 11 and descent 3 give max(17, 9,
// 12) = 17, while ascent 4 and descent 1 give 12.
int TzcFontListBox::ItemHeightFromFont() {
  QFontMetrics fm(Font().ToQFont());
  return std::max({fm.ascent() + fm.descent() + 3, 9, TrueTypeGlyph().Height()});
}

AnsiString TzcFontListBox::FontName() const {
  int i = currentRow();
  if (i < 0 || i >= count()) return AnsiString();
  return AnsiString(item(i)->text().toUtf8().toStdString());
}

// Searches in list order and stops at the first case-insensitive match; since FillFonts keeps one
// entry per case-insensitive name, at most one row can match. With no match the current row and
// the selection are both cleared.
void TzcFontListBox::SetFontName(const AnsiString& name) {
  int found = -1;
  if (count() > 0) {
    const QString want = QString::fromUtf8(name.c_str());
    for (int i = 0; i < count() && found < 0; ++i)
      if (item(i)->text().compare(want, Qt::CaseInsensitive) == 0) found = i;
  }
  if (found >= 0) {
    setCurrentRow(found);
  } else {
    setCurrentRow(-1);
    clearSelection();
  }
  // Reported even when nothing matched or the same row stays selected, unless a refill is running.
  NotifyChange();
}

void TzcFontListBox::SetDevice(TzcFontDevice d) {
  if (d == device_) return;
  // An empty device set is taken as the screen, so device_ always holds at least one device.
  device_ = d.Empty() ? TzcFontDevice(zcfdScreen) : d;
  Refill();
}

void TzcFontListBox::SetFontOptions(TzcFontTypes o) {
  if (o == options_) return;
  options_ = o;
  Refill();
}

// Out-of-range rows give 0, which has none of the type bits, so DrawItem draws no glyph for them.
int TzcFontListBox::FontTypeOf(int i) const {
  if (i < 0 || i >= count()) return 0;
  return item(i)->data(kFontTypeRole).toInt();
}

void TzcFontListBox::NotifyChange() {
  if (!refilling_ && OnChange) OnChange(this);
}

void TzcFontListBox::Click() {
  QPointer<QWidget> alive(this);
  TzcCustomListBox::Click();
  if (alive) NotifyChange();  // an OnClick handler may have freed the list
}

// refilling_ stays set across the fill and the reselection, so neither the row changes nor
// NotifyChange raise Click or OnChange. A family no longer listed leaves nothing selected.
void TzcFontListBox::Refill() {
  refilling_ = true;
  const AnsiString keep = FontName();
  FillFonts();
  int found = -1;
  if (!keep.IsEmpty()) {
    const QString want = QString::fromUtf8(keep.c_str());
    for (int i = 0; i < count() && found < 0; ++i)
      if (item(i)->text().compare(want, Qt::CaseInsensitive) == 0) found = i;
  }
  setCurrentRow(found);
  if (found < 0) clearSelection();
  refilling_ = false;
}

void TzcFontListBox::FillFonts() {
  // Refill calls this with refilling_ already set; restoring the saved value keeps it set for
  // Refill's reselection, while the constructor's call ends with it cleared.
  const bool was = refilling_;
  refilling_ = true;
  clear();
  // Screen fonts are fontconfig's; there is no printer device whose own fonts could be listed, so
  // the printer adds nothing of its own.
  std::vector<TzcFontFamily> fams;
  if (device_.Contains(zcfdScreen) || device_.Contains(zcfdPrinter)) fams = EnumerateFontFamilies();
  std::vector<std::pair<QString, int>> entries;
  entries.reserve(fams.size());
  for (const TzcFontFamily& f : fams)
    if (FontPassesFilter(f, options_)) entries.emplace_back(QString::fromUtf8(f.Name.c_str()), f.Type);
  // Stable, so among names equal apart from letter case the one enumerated first stays first and
  // is the one std::unique keeps.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) < 0;
  });
  // A name that differs only in letter case from one already listed is listed once.
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& a, const auto& b) { return a.first.compare(b.first, Qt::CaseInsensitive) == 0; }),
                entries.end());
  for (const auto& [name, type] : entries) {
    auto* it = new QListWidgetItem(name);
    it->setData(kFontTypeRole, type);
    addItem(it);
  }
  refilling_ = was;
}

void TzcFontListBox::DrawItem(int index, TCanvas* c, TRect r, TOwnerDrawState) {
  // The whole row is filled with the brush the caller set up before the glyph and name go on top.
  c->FillRect(r);
  const int type = FontTypeOf(index);
  // TrueType is tested first, then device, then raster, so a type with several of these bits shows
  // the first match in that order; a type with none of them shows no glyph.
  const TBitmap* g = (type & TRUETYPE_FONTTYPE) ? &TrueTypeGlyph()
                     : (type & DEVICE_FONTTYPE) ? &DeviceGlyph()
                     : (type & RASTER_FONTTYPE) ? &RasterGlyph()
                                                : nullptr;
  // Centred vertically: in a row from 0 to 18 the 12-pixel glyph starts at (0 + 18 - 12) / 2 = 3;
  // the glyph's lower-left pixel colour is drawn transparent.
  if (g)
    c->DrawTransparent(r.Left + 2, (r.Top + r.Bottom - g->Height()) / 2, g,
                       QRgbToTColor(g->Image().pixel(0, g->Height() - 1)));
  // The text always starts 12 + 6 = 18 pixels in, whether or not a glyph was drawn, so all names
  // line up.
  r.Left += TrueTypeGlyph().Width() + 6;
  const TColor keep = c->Brush().Color;
  // A clear brush keeps the text from painting a background over the fill; style and colour are
  // put back afterwards for the caller's canvas.
  c->Brush().Style = bsClear;
  const QListWidgetItem* it = index >= 0 && index < count() ? item(index) : nullptr;  // none: no name
  const AnsiString name = it ? AnsiString(it->text().toUtf8().toStdString()) : AnsiString();
  c->DrawText(name, r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  c->Brush().Style = bsSolid;
  c->Brush().Color = keep;
}

void TzcFontListBox::changeEvent(QEvent* e) {
  TzcCustomListBox::changeEvent(e);
  // Row height follows the font, and with uniform item sizes the view must lay its items out again
  // to use the new height.
  if (e->type() == QEvent::FontChange) {
    itemHeight_ = ItemHeightFromFont();
    doItemsLayout();
  }
}

// A selection change made by a press, a drag with the button held, a release or a key is the user's.
void TzcFontListBox::mousePressEvent(QMouseEvent* e) {
  ByUser([&] { TzcCustomListBox::mousePressEvent(e); });
}
void TzcFontListBox::mouseMoveEvent(QMouseEvent* e) {
  ByUser([&] { TzcCustomListBox::mouseMoveEvent(e); });
}
void TzcFontListBox::mouseReleaseEvent(QMouseEvent* e) {
  ByUser([&] { TzcCustomListBox::mouseReleaseEvent(e); });
}
void TzcFontListBox::keyPressEvent(QKeyEvent* e) {
  ByUser([&] { TzcCustomListBox::keyPressEvent(e); });
}
