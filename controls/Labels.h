// TzBigLabel (a label whose caption may be of any length, with mouse enter/leave) and Tz3DLabel.
#pragma once

#include "platform/gui/Controls.h"
#include "platform/gui/StdCtrls.h"

enum TTextLayout { tlTop, tlCenter, tlBottom };

class TzBigLabel : public TCustomControl {
public:
  TzBigLabel(TComponent* Owner, QWidget* Parent);

  AnsiString Caption() const override { return TControlBase::Caption(); }
  void SetCaption(const AnsiString& c) override;
  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool v);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a);
  TTextLayout Layout() const { return layout_; }
  void SetLayout(TTextLayout l);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  bool ShowAccelChar() const { return showAccelChar_; }
  void SetShowAccelChar(bool v);
  void SetFont(const TFont& f) override;

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  void Paint() override;
  // Fits the bounds to the caption while AutoSize is on (keeping the right edge when right-aligned).
  void AdjustBounds();
  // Draws the caption in r (DT_CALCRECT in flags only measures, setting r's right and bottom).
  virtual void DoDrawText(TRect& r, unsigned flags);

protected:
  // Draws (or measures) the caption in the given colour.
  void DrawCaption(TRect& r, unsigned flags, TColor color);
  // The text painted for the caption (measuring always takes the whole caption); a label that shows
  // a shortened form of a caption too wide for it gives that here.
  virtual AnsiString PaintedCaption() { return Caption(); }
  TColor TextColor() const;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

private:
  bool autoSize_ = true;
  bool wordWrap_ = false;
  TAlignment alignment_ = taLeftJustify;
  TTextLayout layout_ = tlTop;
  bool transparent_ = false;
  bool showAccelChar_ = true;
};

// A label drawn raised, sunken or with a drop shadow.
class Tz3DLabel : public TzBigLabel {
public:
  Tz3DLabel(TComponent* Owner, QWidget* Parent) : TzBigLabel(Owner, Parent) {}

  TColor HighlightColor() const { return highlightColor_; }
  void SetHighlightColor(TColor c) { highlightColor_ = c; update(); }
  TColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(TColor c) { shadowColor_ = c; update(); }
  bool Raised() const { return raised_; }
  void SetRaised(bool v) { raised_ = v; update(); }
  int DropShadowSize() const { return dropShadowSize_; }
  void SetDropShadowSize(int v) { dropShadowSize_ = v; update(); }
  bool UseDropShadow() const { return useDropShadow_; }
  void SetUseDropShadow(bool v) { useDropShadow_ = v; update(); }
  bool Use3D() const { return use3D_; }
  void SetUse3D(bool v) { use3D_ = v; update(); }

  void DoDrawText(TRect& r, unsigned flags) override;

private:
  TColor highlightColor_ = clBtnHighlight;
  TColor shadowColor_ = clBtnShadow;
  bool raised_ = true;
  int dropShadowSize_ = 2;
  bool useDropShadow_ = false;
  bool use3D_ = true;
};
