// TzSegment (one 15-segment character cell) and the segment display labels built of them.
#pragma once

#include "controls/CellRow.h"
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
class TzSegment : public TCustomControl {
public:
  TzSegment(TComponent* Owner, QWidget* Parent);

  zSegSize Size() const { return size_; }
  void SetSize(zSegSize s);
  unsigned char Char() const { return char_; }
  void SetChar(unsigned char c);
  zSegPunktur Punktur() const { return punktur_; }
  void SetPunktur(zSegPunktur p);
  TColor LitColor() const { return litColor_; }
  void SetLitColor(TColor c);
  TColor UnLitColor() const { return unLitColor_; }
  void SetUnLitColor(TColor c);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  uint32_t Mask() const { return mask_; }
  // A width sets Size to width div 19, a height to height div 29 (at least 1).
  void SetBounds(int l, int t, int w, int h) override;

  TNotifyEvent OnPaint;

  void Paint() override;
  virtual void UpdateSize();
  virtual void DoPaint();

private:
  std::array<int, 27> grid_{};
  zSegSize size_ = 1;
  uint32_t mask_ = 0;
  TColor litColor_ = clLime, unLitColor_ = 0x002000;
  zSegPunktur punktur_ = spNone;
  unsigned char char_ = ' ';
  bool transparent_ = false;
};

// A row of segment cells showing Caption: a point or comma folds into the cell before it as its
// decimal point, a colon or semicolon as its colon, unless it comes first or follows another of
// them (then it takes a cell of its own). Characters beyond the last cell are dropped.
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
