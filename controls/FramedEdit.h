// TzcCustomEdit (a one-line edit with its own 3-pixel frame) and TzcButtonEdit (with a glyph button).
#pragma once

#include "controls/BitColorButton.h"
#include "controls/EditFrame.h"
#include "controls/EmbeddedButton.h"
#include "platform/gui/StdCtrls.h"

// A line edit whose 3-pixel border is painted in one of the frame styles; Enter beeps and is dropped.
class TzcCustomEdit : public TEdit, public TzcFramed {
public:
  TzcCustomEdit(TComponent* Owner, QWidget* Parent);

  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  void SetColor(TColor c) override;

  bool Active() const override;

  void PaintFrame() override;
  // Sizes the height to the font: text height + 8.
  virtual void UpdateLayout();
  // Called once the control's stored properties are all set.
  virtual void Loaded() { UpdateLayout(); }

  // The frame as painted now, drawn alone into an image of the control's size.
  QImage FrameImage();

  void KeyPress(TKeyChar& Key) override;

  // The height of the font's character cell (ascent + descent).
  int FontTextHeight() const;

protected:
  void paintEvent(QPaintEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void focusInEvent(QFocusEvent* e) override;
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;
  // Text margins inside the 3-pixel border; the button edit keeps room for its button.
  void SetTextArea(int rightReserve);

private:
  TAlignment alignment_ = taLeftJustify;
};

// The framed edit with an embedded glyph button at its right end; the button's click is OnButtonClick.
class TzcButtonEdit : public TzcCustomEdit, public TzcEmbeddedButtonProps<TzNWBitColBtn> {
public:
  TzcButtonEdit(TComponent* Owner, QWidget* Parent);
  ~TzcButtonEdit() override;

  TzNWBitColBtn* Button() { return button_; }
  tBitNumber ButtonNumGlyphs() const { return button_->NumGlyphs(); }
  void SetButtonNumGlyphs(tBitNumber n);
  TBitmap* ButtonGlyph() { return glyph_; }
  void SetButtonGlyph(const TBitmap* b);

  TNotifyEvent OnButtonClick;

  void PaintFrame() override;
  void UpdateLayout() override;
  void SetBounds(int l, int t, int w, int h) override;
  // The width of a vertical scroll bar (the button's width without a glyph is this + 4).
  static int ScrollBarWidth();

protected:
  void resizeEvent(QResizeEvent* e) override;
  TzNWBitColBtn* Button_() const override { return button_; }

private:
  void EmbeddedButtonClick(TObject* Sender);
  TzNWBitColBtn* button_;
  TBitmap* glyph_;
  bool inLayout_ = false;
};
