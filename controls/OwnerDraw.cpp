// Owner-drawn items.
#include "controls/OwnerDraw.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionViewItem>

void PaintOwnerDrawItem(QPainter* p, const QRect& rect, int index, TOwnerDrawState state, const TFont& font,
                        TColor color, const TDrawItemFn& draw) {
  // Nothing is drawn for an empty rectangle or when there is no draw function.
  if (rect.width() <= 0 || rect.height() <= 0 || !draw) return;
  // The item is drawn off-screen, so draw gets a rectangle at (0, 0) of the item's size rather
  // than view coordinates. The image is then placed at rect's top-left.
  QImage img(rect.size(), QImage::Format_RGB32);
  const bool selected = state & odSelected;
  const TColor back = selected ? clHighlight : (color == clDefault ? clWindow : color);
  // The image is filled first, so any pixels draw leaves untouched show the background.
  img.fill(TColorToQColor(back));
  TCanvas c(&img);
  c.Brush().Color = back;
  c.Brush().Style = bsSolid;
  c.Font() = font;
  if (selected) c.Font().Color = clHighlightText;
  draw(index, &c, Rect(0, 0, rect.width(), rect.height()), state);
  c.Release();
  p->drawImage(rect.topLeft(), img);
}

// The callbacks are asked again at each paint and size query, so changes to the height, font or
// colour take effect without a new delegate.
TzcOwnerDrawDelegate::TzcOwnerDrawDelegate(QObject* parent, std::function<int()> itemHeight,
                                           std::function<const TFont&()> font, std::function<TColor()> color,
                                           TDrawItemFn draw)
    : QAbstractItemDelegate(parent), itemHeight_(std::move(itemHeight)), font_(std::move(font)),
      color_(std::move(color)), draw_(std::move(draw)) {}

void TzcOwnerDrawDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  // Qt's selection and focus flags become odSelected and odFocused. Only the row is passed on; the
  // column is ignored.
  TOwnerDrawState st = 0;
  if (option.state & QStyle::State_Selected) st |= odSelected;
  if (option.state & QStyle::State_HasFocus) st |= odFocused;
  PaintOwnerDrawItem(p, option.rect, index.row(), st, font_(), color_(), draw_);
}

QSize TzcOwnerDrawDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
  // The width follows the view's option rect; the height comes from the callback each time.
  return QSize(option.rect.width(), itemHeight_());
}
