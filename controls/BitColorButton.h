// TzNWColorBtn and TzNWBitColBtn: window-less colour push buttons, the latter with a glyph of up to four cells.
#pragma once

#include "controls/ButtonParts.h"
#include "platform/gui/Controls.h"
#include "platform/gui/StdCtrls.h"

#include <QImage>

class QShortcut;

#include <cstdint>

enum tBitWhere { z_BWLeft, z_BWRight };
using TzGlassValue = uint8_t;
using tBitNumber = int;  // 1..4

// A push button without keyboard focus that paints itself in any colour, optionally transparent over
// its parent with a "glass" brightening, with a flat look that shows the edge only while the mouse is over it.
class TzNWColorBtn : public TCustomControl {
public:
  TzNWColorBtn(TComponent* Owner, QWidget* Parent);

  int LeftOffSet() const { return leftOffSet_; }
  void SetLeftOffSet(int v);
  int TopOffSet() const { return topOffSet_; }
  void SetTopOffSet(int v);
  TzGlassValue GlassValue() const { return glassValue_; }
  void SetGlassValue(TzGlassValue v);
  bool Transparent() const { return transparent_; }
  void SetTransparent(bool v);
  bool Flat() const { return flat_; }
  void SetFlat(bool v);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment v);
  TColor HighLightColor() const { return highLightColor_; }
  void SetHighLightColor(TColor v);
  TColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(TColor v);
  bool Cancel = false;  // kept for the layout; no behaviour
  bool MultipleLines() const { return multipleLines_; }
  void SetMultipleLines(bool v);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool v);
  zbHorzAlign HorzAlign() const { return horzAlign_; }
  void SetHorzAlign(zbHorzAlign v);
  bool Movement() const { return movement_; }
  void SetMovement(bool v);
  bool Frame() const { return frame_; }
  void SetFrame(bool v);
  void SetColor(TColor c) override;
  AnsiString Caption() const override { return TControlBase::Caption(); }
  void SetCaption(const AnsiString& c) override;

  bool MouseInside() const { return mouseInside_; }
  bool Down() const { return down_; }
  bool MousePressed() const { return mousePressed_; }

  TNotifyEvent OnPaint;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  void Paint() override;
  void Click() override;
  // Sets the mouse-inside state from where the cursor is, through the enter and leave handlers.
  void RefreshMouseInside();
  // The mouse-enter and mouse-leave notifications.
  virtual void MouseEnter();
  virtual void MouseLeave();
  // Left-button handling in client coordinates (also driven by the widget's mouse events).
  void MouseDown(TMouseButton button, int x, int y);
  void MouseMove(int x, int y);
  void MouseUp(TMouseButton button, int x, int y);

protected:
  // Steps shared by both buttons: the parent's pixels or the face colour, glass, and the 3D edge.
  void PaintFace(TCanvas* c);
  // The caption in the rectangle, grey with a white offset copy when disabled.
  void PaintCaption(TCanvas* c, TRect r);
  // The caption's text rectangle before any glyph is taken out of it.
  TRect CaptionRect() const;
  void Invalidate_() { update(); }

  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  int leftOffSet_ = 5, topOffSet_ = 5;
  TzGlassValue glassValue_ = 0;
  bool transparent_ = false;
  bool flat_ = false;
  bool mouseInside_ = false;
  TAlignment alignment_ = taCenter;
  TColor highLightColor_ = clBtnHighlight;
  TColor shadowColor_ = clBtnShadow;
  bool multipleLines_ = false, wordWrap_ = false;
  zbHorzAlign horzAlign_ = zbha_Center;
  bool movement_ = true;
  bool frame_ = true;
  bool down_ = false;
  bool mousePressed_ = false;
  QShortcut* accel_ = nullptr;  // Alt + the caption's accelerator character clicks the button
};

// The colour button with a glyph: cells side by side for normal, disabled, pressed and mouse-over;
// pixels of TransparentColor let the face show through.
class TzNWBitColBtn : public TzNWColorBtn {
public:
  TzNWBitColBtn(TComponent* Owner, QWidget* Parent);
  ~TzNWBitColBtn() override;

  unsigned GlyphMargin() const { return glyphMargin_; }
  void SetGlyphMargin(unsigned v);
  bool AutoBackColor() const { return autoBackColor_; }
  void SetAutoBackColor(bool v);
  TBitmap* Glyph() { return glyph_; }
  void SetGlyph(const TBitmap* b);
  tBitNumber NumGlyphs() const { return numGlyphs_; }
  void SetNumGlyphs(tBitNumber n);
  TColor TransparentColor() const { return transparentColor_; }
  void SetTransparentColor(TColor c);
  tBitWhere BitmapWhere() const { return bitmapWhere_; }
  void SetBitmapWhere(tBitWhere w);
  bool TextOnTop() const { return textOnTop_; }
  void SetTextOnTop(bool v);
  void SetColor(TColor c) override;

  // The state images made from the glyph.
  enum TGlyphState { gsNormal, gsDisabled, gsPressed, gsMouseOver };
  const QImage& StateImage(TGlyphState s) const { return images_[s]; }
  // The image the next paint shows.
  TGlyphState CurrentState() const;

  void BuildGlyphImages();
  void Loaded() { BuildGlyphImages(); }
  void Paint() override;

private:
  unsigned glyphMargin_ = 5;
  bool autoBackColor_ = false;
  TBitmap* glyph_;
  QImage images_[4];
  tBitNumber numGlyphs_ = 1;
  TColor transparentColor_ = 0;
  tBitWhere bitmapWhere_ = z_BWLeft;
  bool textOnTop_ = false;
};
