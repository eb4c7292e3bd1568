// Owner-drawn items of the framed list and combo boxes: the control draws each item on a canvas.
#pragma once

#include "platform/gui/Canvas.h"

#include <QAbstractItemDelegate>

#include <functional>

using TOwnerDrawState = unsigned;
constexpr TOwnerDrawState odSelected = 1, odFocused = 2, odComboBoxEdit = 4;

// Draws item `index` into r on a canvas whose brush and font colour are already set for the state.
using TDrawItemFn = std::function<void(int index, TCanvas* canvas, TRect r, TOwnerDrawState state)>;

// Paints one item: a canvas over an image of the item's size, the brush in the highlight colour
// when selected (else `color`), the font in `font` (highlighted-text colour when selected).
void PaintOwnerDrawItem(QPainter* p, const QRect& rect, int index, TOwnerDrawState state, const TFont& font,
                        TColor color, const TDrawItemFn& draw);

// The item delegate of an owner-drawn list: every item is ItemHeight pixels high and drawn by `draw`.
class TzcOwnerDrawDelegate : public QAbstractItemDelegate {
public:
  TzcOwnerDrawDelegate(QObject* parent, std::function<int()> itemHeight, std::function<const TFont&()> font,
                       std::function<TColor()> color, TDrawItemFn draw);
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
  std::function<int()> itemHeight_;
  std::function<const TFont&()> font_;
  std::function<TColor()> color_;
  TDrawItemFn draw_;
};
