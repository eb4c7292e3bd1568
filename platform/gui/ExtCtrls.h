// The radio group: a framed set of radio buttons laid out in columns, one of which is selected.
#pragma once

#include "platform/gui/Controls.h"

#include <QButtonGroup>
#include <QGroupBox>

#include <vector>

class TRadioGroup : public TControlT<QGroupBox> {
public:
  TRadioGroup(TComponent* Owner, QWidget* Parent);
  AnsiString Caption() const override;
  void SetCaption(const AnsiString& c) override;
  // Replaces the buttons by one per item.
  void SetItems(const std::vector<AnsiString>& items);
  int ItemCount() const { return static_cast<int>(buttons_.size()); }
  int ItemIndex() const;
  void SetItemIndex(int i);
  int Columns() const { return columns_; }
  void SetColumns(int n);
  // The button of item i (for focus and tests).
  QAbstractButton* Button(int i) const { return buttons_.at(static_cast<std::size_t>(i)); }

protected:
  void resizeEvent(QResizeEvent* e) override;

private:
  void LayOut();
  QButtonGroup group_;
  std::vector<QAbstractButton*> buttons_;
  int columns_ = 1;
};
