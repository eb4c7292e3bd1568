// TzSegment (one 15-segment character cell) and the segment display labels built of them.
#pragma once

#include "controls/CellRow.h"
#include "controls/DisplayCell.h"
#include "platform/gui/Controls.h"

#include <array>
#include <cstdint>

enum zSegPunktur { spPunktum, spColon, spNone };
using zSegSize = int;  // 1..15

// The segment mask of a character code 32..255 (bits 1..16: the fourteen bars, the colon's upper
// dot and the decimal point); codes outside that range have the blank's mask.
uint32_t SegmentMask(unsigned code);

// One character drawn from 14 bar segments, a colon dot and a decimal point; Size x 19 pixels wide
// and Size x 29 high. Unlit segments are drawn in UnLitColor.
class TzSegment : public TzDisplayCell<1, 15, 19, 29> {
public:
  TzSegment(TComponent* Owner, QWidget* Parent);

  zSegPunktur Punktur() const { return punktur_; }
  void SetPunktur(zSegPunktur p);
  TColor LitColor() const { return litColor_; }
  void SetLitColor(TColor c);
  TColor UnLitColor() const { return unLitColor_; }
  void SetUnLitColor(TColor c);
  uint32_t Mask() const { return mask_; }

  TNotifyEvent OnPaint;

  void Paint() override;
  // Size gives 19 x 29 pixels per unit.
  void UpdateSize() override;
  virtual void DoPaint();

protected:
  void SizeChanged() override;
  void CharChanged() override;

private:
  std::array<int, 27> grid_{};
  uint32_t mask_ = 0;
  TColor litColor_ = clLime, unLitColor_ = 0x002000;
  zSegPunktur punktur_ = spNone;
};

// A row of segment cells showing Caption: a point or comma folds into the cell before it as its
// decimal point, a colon or semicolon as its colon; several in a row fold into that same cell, the
// last one deciding what it shows. Only at the start does one take a cell of its own, showing itself
// as the character. Characters beyond the last cell are dropped.
class TzCustomSegmentLabel : public TzCellRow<TzSegment, 1, 15> {
public:
  TzCustomSegmentLabel(TComponent* Owner, QWidget* Parent) : TzCellRow(Owner, Parent) {}
  void ShowCaption() override;

protected:
  int CellWidthFor(int size) const override { return size * 19; }
  int CellHeightFor(int size) const override { return size * 29; }
};

class TzSegmentLabel : public TzCustomSegmentLabel {
public:
  TzSegmentLabel(TComponent* Owner, QWidget* Parent);
};
