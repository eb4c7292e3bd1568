/*
 * Builds the radio group on a Qt group box. SetItems makes one radio button per item and registers
 * each in an exclusive button group with its index as id, so the group's checked id is the item
 * index. LayOut places the buttons column by column below the title, and runs after the items, the
 * column count or the size change.
 */
#include "platform/gui/ExtCtrls.h"

#include "platform/QtText.h"

#include <QRadioButton>

TRadioGroup::TRadioGroup(TComponent* Owner, QWidget* Parent) : TControlT<QGroupBox>(Owner, Parent) {
  group_.setExclusive(true);
  // A click on a button is the group's click (the item index has already changed).
  QObject::connect(&group_, &QButtonGroup::idClicked, this, [this](int) { Click(); });
}

AnsiString TRadioGroup::Caption() const { return FromQ(title()); }
void TRadioGroup::SetCaption(const AnsiString& c) { setTitle(ToQ(c)); }

void TRadioGroup::SetItems(const std::vector<AnsiString>& items) {
  // Each old button leaves the group before it is deleted; the new ids restart at 0.
  for (QAbstractButton* b : buttons_) {
    group_.removeButton(b);
    delete b;
  }
  buttons_.clear();
  for (const AnsiString& s : items) {
    auto* b = new QRadioButton(ToQ(s), this);
    group_.addButton(b, static_cast<int>(buttons_.size()));
    buttons_.push_back(b);
    b->show();
  }
  LayOut();
}

int TRadioGroup::ItemIndex() const { return group_.checkedId(); }

void TRadioGroup::SetItemIndex(int i) {
  // An index outside 0 to ItemCount()-1 leaves the selection as it is.
  if (i >= 0 && i < ItemCount()) buttons_[static_cast<std::size_t>(i)]->setChecked(true);
}

void TRadioGroup::SetColumns(int n) {
  columns_ = n < 1 ? 1 : n;
  LayOut();
}

void TRadioGroup::resizeEvent(QResizeEvent* e) {
  TControlT<QGroupBox>::resizeEvent(e);
  LayOut();
}

void TRadioGroup::LayOut() {
  if (buttons_.empty()) return;
  const int top = fontMetrics().height() + 2;
  // Items fill each column top to bottom: 5 items in 2 columns give 3 rows, and item 4 lands in
  // column 4/3=1, row 4%3=1.
  const int rows = (ItemCount() + columns_ - 1) / columns_;
  const int cellW = (width() - 8) / columns_;
  const int cellH = std::max(1, (height() - top - 4) / rows);
  for (int i = 0; i < ItemCount(); ++i)
    buttons_[static_cast<std::size_t>(i)]->setGeometry(4 + (i / rows) * cellW, top + (i % rows) * cellH, cellW, cellH);
}
