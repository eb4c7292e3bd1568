// TzcDotSegment (one 7 x 9 dot-matrix cell) and TzcCustomDotLabel (a row of them showing a text).
#pragma once

#include "controls/CellRow.h"
#include "controls/DisplayCell.h"
#include "platform/gui/Controls.h"

#include <array>
#include <cstdint>

enum zcDotStyle { zcdsDot, zcdsRect, zcdsRound };
using zcDotSegSize = int;  // 0..25

// One character as 7 x 9 dots, round, square or rounded square. With Size s the dots sit on a
// pitch of s + 2 with a margin m (1 below Size 2, else s div 2); Size 0 draws single pixels.
class TzcDotSegment : public TzDisplayCell<0, 25, 23, 29> {
public:
  TzcDotSegment(TComponent* Owner, QWidget* Parent);

  uint64_t Pattern() const { return pattern_; }
  TColor LitColor() const { return litColor_; }
  void SetLitColor(TColor c);
  TColor UnLitColor() const { return unLitColor_; }
  void SetUnLitColor(TColor c);
  bool UseGap() const { return useGap_; }
  void SetUseGap(bool v);
  zcDotStyle Style() const { return style_; }
  void SetStyle(zcDotStyle s);

  // The margin and the cell's size for a dot size.
  static int Margin(zcDotSegSize s) { return s < 2 ? 1 : s / 2; }
  static int CellWidth(zcDotSegSize s) { return 7 * (s + 2) + 2 * Margin(s); }
  static int CellHeight(zcDotSegSize s) { return 9 * (s + 2) + 2 * Margin(s); }

  TNotifyEvent OnPaint;

  void Paint() override;
  // Lays out the dots for Size and sizes the cell to fit them.
  void UpdateSize() override;

protected:
  void SizeChanged() override { UpdateSize(); }
  void CharChanged() override;

private:
  std::array<int, 16> grid_{};  // x of the 7 columns, then y of the 9 rows
  uint64_t pattern_ = 0;
  TColor litColor_ = clLime, unLitColor_ = 0x002000;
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
