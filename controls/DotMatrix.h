// TzcDotSegment (one 7 x 9 dot-matrix cell) and TzcCustomDotLabel (a row of them showing a text).
#pragma once

#include "controls/CellRow.h"
#include "platform/gui/Controls.h"

#include <array>
#include <cstdint>

enum zcDotStyle { zcdsDot, zcdsRect, zcdsRound };
using zcDotSegSize = int;  // 0..25

// One character as 7 x 9 dots, round, square or rounded square. With Size s the dots sit on a
// pitch of s + 2 with a margin m (1 below Size 2, else s div 2); Size 0 draws single pixels.
class TzcDotSegment : public TCustomControl {
public:
  TzcDotSegment(TComponent* Owner, QWidget* Parent);

  zcDotSegSize Size() const { return size_; }
  void SetSize(zcDotSegSize s);
  unsigned char Char() const { return char_; }
  void SetChar(unsigned char c);
  uint64_t Pattern() const { return pattern_; }
  TColor LitColor() const { return litColor_; }
  void SetLitColor(TColor c);
  TColor UnLitColor() const { return unLitColor_; }
  void SetUnLitColor(TColor c);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  bool UseGap() const { return useGap_; }
  void SetUseGap(bool v);
  zcDotStyle Style() const { return style_; }
  void SetStyle(zcDotStyle s);
  // A width sets Size to width div 23, a height to height div 29 (at least 1).
  void SetBounds(int l, int t, int w, int h) override;

  // The margin and the cell's size for a dot size.
  static int Margin(zcDotSegSize s) { return s < 2 ? 1 : s / 2; }
  static int CellWidth(zcDotSegSize s) { return 7 * (s + 2) + 2 * Margin(s); }
  static int CellHeight(zcDotSegSize s) { return 9 * (s + 2) + 2 * Margin(s); }

  TNotifyEvent OnPaint;

  void Paint() override;
  virtual void UpdateSize();

private:
  std::array<int, 16> grid_{};  // x of the 7 columns, then y of the 9 rows
  zcDotSegSize size_ = 1;
  uint64_t pattern_ = 0;
  TColor litColor_ = clLime, unLitColor_ = 0x002000;
  unsigned char char_ = ' ';
  bool transparent_ = false;
  bool useGap_ = true;
  zcDotStyle style_ = zcdsRound;
};

// A row of dot-matrix cells showing Caption, one character per cell (points and colons included).
class TzcCustomDotLabel : public TzCellRow<TzcDotSegment, 0, 25> {
public:
  TzcCustomDotLabel(TComponent* Owner, QWidget* Parent);

  bool UseGap() const { return useGap_; }
  void SetUseGap(bool v);
  zcDotStyle Style() const { return style_; }
  void SetStyle(zcDotStyle s);
  void ShowCaption() override;

protected:
  int CellWidthFor(int size) const override { return TzcDotSegment::CellWidth(size); }
  int CellHeightFor(int size) const override { return TzcDotSegment::CellHeight(size); }
  void SetUpCell(TzcDotSegment* c) override;

private:
  bool useGap_ = true;
  zcDotStyle style_ = zcdsRound;
};
