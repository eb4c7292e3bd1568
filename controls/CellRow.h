// TzCellRow: the row of character cells that the segment and dot-matrix labels are made of.
#pragma once

#include "controls/DisplayText.h"
#include "platform/gui/Controls.h"

#include <QResizeEvent>

#include <algorithm>
#include <array>

// Owns up to 255 cells side by side, all of one Size, and hands them the label's colours, hint and
// events. The label's size is always the cells' width x NumberOfChars by the cell height.
// CellT must offer SetSize, SetLitColor, SetUnLitColor, SetColor, SetHint and SetVisible.
template <class CellT, int MinSize, int MaxSize>
class TzCellRow : public TCustomControl {
public:
  TzCellRow(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) { TCustomControl::SetColor(clBlack); }

  AnsiString Caption() const override { return caption_; }
  // An empty caption shows as one blank.
  void SetCaption(const AnsiString& c) override {
    caption_ = c.IsEmpty() ? AnsiString(" ") : c;
    ShowCaption();
  }
  int NumberOfChars() const { return count_; }
  void SetNumberOfChars(int n) {
    n = std::clamp(n, 0, 255);
    if (n != count_) SetCellCount(n);
  }
  int Size() const { return size_; }
  void SetSize(int s) {
    s = std::clamp(s, MinSize, MaxSize);
    if (s == size_) return;
    size_ = s;
    RebuildCells();
  }
  TColor LitColor() const { return litColor_; }
  void SetLitColor(TColor c) {
    if (c == litColor_) return;
    litColor_ = c;
    ForEachCell([c](CellT* cell) { cell->SetLitColor(c); });
  }
  TColor UnLitColor() const { return unLitColor_; }
  void SetUnLitColor(TColor c) {
    if (c == unLitColor_) return;
    unLitColor_ = c;
    ForEachCell([c](CellT* cell) { cell->SetUnLitColor(c); });
  }
  void SetColor(TColor c) override {
    if (c == Color()) return;
    TCustomControl::SetColor(c);
    ForEachCell([c](CellT* cell) { cell->SetColor(c); });
  }
  // The hint shows over every cell.
  void SetHint(const AnsiString& h) {
    TCustomControl::SetHint(h);
    ForEachCell([&h](CellT* cell) { cell->SetHint(h); });
  }
  CellT* Cell(int i) const { return i >= 0 && i < 256 ? cells_[i] : nullptr; }
  void SetBounds(int l, int t, int, int) override {
    TCustomControl::SetBounds(l, t, CellWidthFor(size_) * count_, CellHeightFor(size_));
  }

  virtual void ShowCaption() = 0;
  virtual void RebuildCells() { SetCellCount(count_); }

protected:
  virtual int CellWidthFor(int size) const = 0;
  virtual int CellHeightFor(int size) const = 0;
  // Settings of a new cell beyond the shared ones.
  virtual void SetUpCell(CellT*) {}

  // Frees every cell, sizes the label for n cells and makes them afresh, then shows the caption.
  void SetCellCount(int n) {
    count_ = std::clamp(n, 0, 255);
    for (CellT*& c : cells_) {
      delete c;
      c = nullptr;
    }
    SetBounds(Left(), Top(), Width(), Height());
    for (int i = 0; i < count_; ++i) {
      auto* c = new CellT(nullptr, this);
      c->SetSize(size_);
      c->move(i * CellWidthFor(size_), 0);
      c->SetLitColor(litColor_);
      c->SetUnLitColor(unLitColor_);
      c->SetColor(Color());
      c->SetHint(Hint());
      SetUpCell(c);
      ForwardCellEvents(c, this);
      c->SetVisible(true);
      cells_[i] = c;
    }
    ShowCaption();
  }
  template <class F>
  void ForEachCell(F f) {
    for (int i = 0; i < count_; ++i) f(cells_[i]);
  }
  void resizeEvent(QResizeEvent* e) override {
    TCustomControl::resizeEvent(e);
    if (width() != CellWidthFor(size_) * count_ || height() != CellHeightFor(size_)) SetBounds(Left(), Top(), 1, 1);
  }

private:
  std::array<CellT*, 256> cells_{};
  int count_ = 0;
  int size_ = 1;
  TColor litColor_ = clLime, unLitColor_ = 0x002000;
  AnsiString caption_;
};
