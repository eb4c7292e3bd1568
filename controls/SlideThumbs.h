// The slide bar's thumb styles and the builder that draws each thumb's image and mask.
#pragma once

#include "platform/gui/Canvas.h"

enum TThumbStyle {
  tsHorzHigh, tsVertHigh, tsHorzLow, tsVertLow, tsSquare, tsSquarehollow, tsLeft, tsRight, tsTop, tsBottom,
  tsRound, tsHorzRound, tsSquarehollowHorz, tsSquarehollowVert, tsSquarehollowHLine, tsSquarehollowVLine
};
constexpr int kThumbStyleCount = 16;

// Draws the thumb of the style with the face colour into image and mask (both resized to the
// thumb). In the mask black marks the thumb's pixels and white those through which the track
// shows; the image is black wherever the mask is white.
void BuildThumb(TThumbStyle style, TColor face, TBitmap& image, TBitmap& mask);
