// TzcCustomComboBox and TzcComboBox: the combo box with the framed edit's frames and a bit-image drop button.
#pragma once

#include "controls/BitColorButton.h"
#include "controls/EditFrame.h"
#include "controls/EmbeddedButton.h"
#include "controls/OwnerDraw.h"
#include "platform/gui/StdCtrls.h"

class TzcCustomComboBox : public TComboBox, public TzcFramed, public TzcEmbeddedButtonProps<TzNWBitColBtn> {
public:
  TzcCustomComboBox(TComponent* Owner, QWidget* Parent);
  ~TzcCustomComboBox() override;

  TzNWBitColBtn* DropButton() { return button_; }
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int h);
  int DropDownCount() const { return maxVisibleItems(); }
  void SetDropDownCount(int n) { setMaxVisibleItems(std::max(1, n)); }
  void SetStyle(TComboBoxStyle s);
  // Owner-drawn items of the fixed height ItemHeight, drawn by DrawItem.
  bool OwnerDraw() const { return ownerDraw_; }
  void SetOwnerDraw(bool v);
  void SetColor(TColor c) override;

  bool Active() const override;
  void PaintFrame() override;
  virtual void UpdateLayout();
  virtual void DrawItem(int index, TCanvas* c, TRect r, TOwnerDrawState state) {}
  void SetBounds(int l, int t, int w, int h) override;
  // The frame as painted now, drawn alone into an image of the control's size.
  QImage FrameImage() { return FrameImageOf(width(), height(), Color()); }
  // The whole control as shown, for tests and capture.
  QImage PaintToImage();
  int FontTextHeight() const;

protected:
  void DropButtonClick(TObject* Sender);
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void showEvent(QShowEvent* e) override;
  void changeEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  TzNWBitColBtn* Button_() const override { return button_; }

private:
  void PlaceButton();
  TzNWBitColBtn* button_;
  bool ownerDraw_ = false;
  int itemHeight_ = 16;
  bool inLayout_ = false;
};

class TzcComboBox : public TzcCustomComboBox {
public:
  using TzcCustomComboBox::TzcCustomComboBox;
};

// The down arrow of the drop button: a black triangle on white (white is its transparent colour).
const TBitmap& ComboArrowGlyph();
