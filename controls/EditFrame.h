// The frame model of the framed controls (TzcEditType, TzcEditFrameType) and the frame painter.
#pragma once

#include "platform/gui/Canvas.h"

#include <cstdint>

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
