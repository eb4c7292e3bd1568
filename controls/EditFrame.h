// The frame model of the framed controls (TzcEditType, TzcEditFrameType) and the frame painter.
#pragma once

#include "platform/gui/Canvas.h"

#include <cstdint>
#include <functional>

// Frame styles, in stored order. The "Always" styles show their look whether or not the control is active.
enum TzcEditType : uint8_t {
  zcetNormal,
  zcetFlat,
  zcetAlwaysFlat,
  zcetFlatFocusFrame,
  zcetAlwaysFlatFocusFrame,
  zcetFlatThickFrame,
  zcetAlwaysFlatThickFrame,
  zcetFlatRaised,
  zcetAlwaysFlatRaised,
  zcetFlatShadow,
  zcetAlwaysFlatShadow,
  zcetAdvFocusFrame,
  zcetAlwaysAdvFocusFrame,
  zcetAdvThickFrame,
  zcetAlwaysAdvThickFrame
};

enum TzcEditFrameSide : uint8_t { zcefLeft, zcefTop, zcefRight, zcefBottom };

// The sides the Adv styles draw: a set held in one byte, bit n for side n.
class TzcEditFrameType {
public:
  constexpr TzcEditFrameType() = default;
  constexpr TzcEditFrameType(TzcEditFrameSide s) : bits_(static_cast<uint8_t>(1u << s)) {}
  static constexpr TzcEditFrameType FromByte(uint8_t b) { TzcEditFrameType t; t.bits_ = b & 0x0F; return t; }
  constexpr bool Contains(TzcEditFrameSide s) const { return (bits_ >> s) & 1u; }
  constexpr TzcEditFrameType& operator<<(TzcEditFrameSide s) { bits_ |= static_cast<uint8_t>(1u << s); return *this; }
  constexpr TzcEditFrameType& operator>>(TzcEditFrameSide s) { bits_ &= static_cast<uint8_t>(~(1u << s)); return *this; }
  constexpr uint8_t Byte() const { return bits_; }
  constexpr bool operator==(const TzcEditFrameType&) const = default;

private:
  uint8_t bits_ = 0;
};

// What the painter needs to know about the control.
struct TzcFrameLook {
  TzcEditType Style = zcetFlat;
  TzcEditFrameType Where = TzcEditFrameType(zcefBottom);
  TColor FrameColor = clBlack;
  TColor ShadowColor = clGray;
  TColor NonShadowColor = clBtnFace;
  TColor Color = clWindow;  // the control's own colour, used to clear the border
  bool Active = false;      // the mouse is over the control or it has the focus
};

// Width of the border that the frame occupies on every side.
constexpr int zcFrameBorder = 3;

// Paints the 3-pixel frame of a control of size W x H on a canvas in window coordinates.
void PaintEditFrame(TCanvas* c, int W, int H, const TzcFrameLook& look);

class QWidget;
class QRegion;

// Frame properties, the mouse-inside flag and its events, shared by every framed control. Setters store
// a changed value and repaint the frame.
class TzcFramed {
public:
  virtual ~TzcFramed() = default;

  TColor FrameColor() const { return look_.FrameColor; }
  void SetFrameColor(TColor v);
  TColor ShadowColor() const { return look_.ShadowColor; }
  void SetShadowColor(TColor v);
  TColor NonShadowColor() const { return look_.NonShadowColor; }
  void SetNonShadowColor(TColor v);
  TzcEditType FrameStyle() const { return look_.Style; }
  void SetFrameStyle(TzcEditType v);
  TzcEditFrameType FrameWhere() const { return look_.Where; }
  void SetFrameWhere(TzcEditFrameType v);

  bool MouseInside() const { return mouseInside_; }
  // The mouse is over the control or it has the focus.
  virtual bool Active() const = 0;
  // Repaints the frame (every frame property change, focus and colour change end here).
  virtual void PaintFrame() = 0;
  // The mouse-enter and mouse-leave notifications (the widget's enter and leave events end here).
  void MouseEnter();
  void MouseLeave();

  TNotifyEvent OnMouseEnter;
  TNotifyEvent OnMouseLeave;

protected:
  // The frame as painted now, drawn alone into a W x H image filled with the control's colour;
  // `extra` paints before the frame (the memo's scroll-bar corner).
  QImage FrameImageOf(int W, int H, TColor color, const std::function<void(TCanvas*)>& extra = {}) const;
  // Draws that image onto the widget's 3-pixel border and the extra area.
  void DrawFrameOn(QWidget* w, TColor color, const QRegion& extraArea,
                   const std::function<void(TCanvas*)>& extra = {}) const;

  TzcFrameLook look_;
  bool mouseInside_ = false;
};
