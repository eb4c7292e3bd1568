// TzcFontListBox: the sorted, owner-drawn list of the installed font families with a type glyph each.
#pragma once

#include "controls/FontEnum.h"
#include "controls/FramedListBox.h"
#include "controls/OwnerDraw.h"

#include <cstdint>

class QFileSystemWatcher;
class QTimer;

enum TzcFontDev { zcfdScreen, zcfdPrinter };
enum TzcFontType {
  zcftWindowsOnly, zcftSymbolOnly, zcftDecorativeOnly, zcftModernOnly, zcftRomanOnly, zcftScriptOnly,
  zcftSwissOnly, zcftTrueTypeOnly, zcftFixedOnly, zcftOEMOnly, zcftNoOEM, zcftScaleableOnly
};

// A small set of enumerators held as bits.
template <class E, class Bits>
class TzcSet {
public:
  constexpr TzcSet() = default;
  constexpr TzcSet(E e) : bits_(static_cast<Bits>(Bits(1) << e)) {}
  constexpr bool Contains(E e) const { return (bits_ >> e) & 1u; }
  constexpr TzcSet& operator<<(E e) { bits_ |= static_cast<Bits>(Bits(1) << e); return *this; }
  constexpr TzcSet& operator>>(E e) { bits_ &= static_cast<Bits>(~(Bits(1) << e)); return *this; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr Bits Raw() const { return bits_; }
  constexpr bool operator==(const TzcSet&) const = default;

private:
  Bits bits_ = 0;
};
using TzcFontDevice = TzcSet<TzcFontDev, uint8_t>;
using TzcFontTypes = TzcSet<TzcFontType, uint16_t>;

// The three 12 x 12 type glyphs (made once for the program), drawn with their lower-left pixel's
// colour transparent.
const TBitmap& TrueTypeGlyph();
const TBitmap& DeviceGlyph();
const TBitmap& RasterGlyph();

// Whether a family passes every filter in `options`.
bool FontPassesFilter(const TzcFontFamily& f, TzcFontTypes options);

class TzcFontListBox : public TzcCustomListBox {
public:
  TzcFontListBox(TComponent* Owner, QWidget* Parent);
  ~TzcFontListBox() override;

  // The selected family ("" when none); setting it selects the first family of that name in any
  // letter case, or nothing, and reports the change either way.
  AnsiString FontName() const;
  void SetFontName(const AnsiString& name);
  TzcFontDevice Device() const { return device_; }
  void SetDevice(TzcFontDevice d);
  TzcFontTypes FontOptions() const { return options_; }
  void SetFontOptions(TzcFontTypes o);
  int ItemHeight() const { return itemHeight_; }
  // The font type bits of item i.
  int FontTypeOf(int i) const;

  TNotifyEvent OnChange;

  virtual int ItemHeightFromFont();
  // Fills the list again, keeping the selected family selected when it is still there; no OnChange.
  virtual void Refill();
  virtual void NotifyChange();
  virtual void FillFonts();
  virtual void DrawItem(int index, TCanvas* c, TRect r, TOwnerDrawState state);
  void Click() override;
  // The system's font list changed: fontconfig is read again and the list refilled.
  void SystemFontsChanged();

protected:
  void changeEvent(QEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;

private:
  void WatchFontFolders();
  TzcFontDevice device_ = TzcFontDevice(zcfdScreen);
  bool refilling_ = false;
  TzcFontTypes options_;
  int itemHeight_ = 16;
  int userInput_ = 0;  // inside a mouse or key handler: a selection change is the user's
  template <class F>
  void ByUser(F handle) {
    ++userInput_;
    handle();
    --userInput_;
  }
  QFileSystemWatcher* watcher_ = nullptr;
  QTimer* rescan_ = nullptr;
};
