// TzcDinMeter: a square panel meter with a needle over a quarter-circle scale.
#pragma once

#include "platform/gui/Controls.h"

#include <cstdint>

enum zcScaleType { st0, st2, st3, st6, st11 };

// Shows an integer value between Min and Max as a needle turning from the left (Min) to straight
// up (Max) about a pivot near the lower right corner; always square, at least 40 pixels. What lies
// under the needle (face, marks, numbers, captions) and what lies over it (dial edge, frame, hub)
// are kept as pictures, drawn again only when the size or a property changes; a new value draws
// only the needle between them.
class TzcDinMeter : public TCustomControl {
public:
  TzcDinMeter(TComponent* Owner, QWidget* Parent);

  // Square: the side is the requested width (at least 40); the requested height is ignored.
  void SetBounds(int l, int t, int w, int h) override;

  int Min() const { return min_; }
  void SetMin(int v);
  int Max() const { return max_; }
  void SetMax(int v);
  int Value() const { return value_; }
  // Clamps to Min..Max and repaints, also when unchanged.
  void SetValue(int v);
  // (Value - Min) x 100 div (Max - Min), computed in 64 bits; 0 when Min equals Max.
  int Percent() const;

  bool DrawScale() const { return drawScale_; }
  void SetDrawScale(bool v);
  int DigitsAfterPoint() const { return digitsAfterPoint_; }
  void SetDigitsAfterPoint(int v);  // 0..5
  TColor ShadowColor() const { return shadowColor_; }
  void SetShadowColor(TColor c);
  TColor HighLightColor() const { return highLightColor_; }
  void SetHighLightColor(TColor c);
  TColor FrameColor() const { return frameColor_; }
  void SetFrameColor(TColor c);
  int FrameWidth() const { return frameWidth_; }
  void SetFrameWidth(int v);  // 4..25
  TBitmap* FaceBitmap() { return &faceBitmap_; }
  // Copies the picture; none resets the face to 1 x 1 (not drawn).
  void SetFaceBitmap(const TBitmap* b);
  int OffSetNumbers() const { return offSetNumbers_; }
  void SetOffSetNumbers(int v);  // 0..50
  int OffSetDots() const { return offSetDots_; }
  void SetOffSetDots(int v);  // 0..50
  zcScaleType ScaleType() const { return scaleType_; }
  void SetScaleType(zcScaleType t);
  AnsiString Caption1() const { return caption1_; }
  void SetCaption1(const AnsiString& s);
  AnsiString Caption2() const { return caption2_; }
  void SetCaption2(const AnsiString& s);
  unsigned Caption2X() const { return caption2X_; }
  void SetCaption2X(unsigned v);
  unsigned Caption2Y() const { return caption2Y_; }
  void SetCaption2Y(unsigned v);
  unsigned NeedleLength() const { return needleLength_; }
  void SetNeedleLength(unsigned v);
  bool SteelLook() const { return steelLook_; }
  void SetSteelLook(bool v);
  const TFont& Caption1Font() const { return caption1Font_; }
  void SetCaption1Font(const TFont& f);
  const TFont& Caption2Font() const { return caption2Font_; }
  void SetCaption2Font(const TFont& f);
  int DotLength() const { return dotLength_; }
  void SetDotLength(int v);  // 0..50
  TColor ScaleColor() const { return scaleColor_; }
  void SetScaleColor(TColor c);
  TColor NeedleColor() const { return needleColor_; }
  void SetNeedleColor(TColor c);

  TNotifyEvent OnPaint;
  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

  void Paint() override;
  // Draws the whole meter into a canvas of the meter's size (every part, nothing kept).
  void PaintTo(TCanvas* c);
  // Whether mark i (0..10) is emphasised under the scale type and dot length.
  bool Emphasised(int i) const;

protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void changeEvent(QEvent* e) override;

private:
  // The parts under and over the needle, and the needle itself.
  void DrawUnder(TCanvas* c, int W, int H, int p);
  void DrawNeedle(TCanvas* c, int p);
  // Draws the kept pictures again when the size or a property changed since they were drawn.
  void UpdateLayers();
  void Changed();  // a property other than the value changed: repaint with new layers
  void DrawFace(TCanvas* c, int W, int H);
  void DrawScaleMarks(TCanvas* c, int p);
  void DrawFrame(TCanvas* c, int W, int H, int p);

  bool drawScale_ = true;
  int digitsAfterPoint_ = 0;
  TColor shadowColor_ = clBtnShadow, highLightColor_ = clBtnHighlight, frameColor_ = clBtnFace;
  int frameWidth_ = 6;
  TBitmap work_;
  TBitmap faceBitmap_;
  QImage under_;        // everything under the needle
  QImage over_;         // everything over it, transparent elsewhere
  bool layersValid_ = false;
  TColor layersColor_ = clNone;  // Color() and Font() when the layers were drawn
  TFont layersFont_;
  int min_ = 0, max_ = 100, value_ = 0;
  int offSetNumbers_ = 15, offSetDots_ = 9;
  zcScaleType scaleType_ = st3;
  AnsiString caption2_, caption1_;
  unsigned caption2X_ = 10, caption2Y_ = 80, needleLength_ = 72;
  bool steelLook_ = false;
  TFont caption1Font_, caption2Font_;
  int dotLength_ = 4;
  TColor scaleColor_ = clBlue, needleColor_ = clRed;
};
