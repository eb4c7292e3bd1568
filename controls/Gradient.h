// The colour gradient of the gradient buttons: the fill kinds, the band colours and the face painter.
#pragma once

#include "platform/gui/Canvas.h"

#include <QImage>

#include <cstdint>
#include <optional>

// Fill kinds of a gradient face.
enum gradType { gHorz, gVert, gCenter, gTopLeftBottomRight, gTopRightBottomLeft, gDiagLeft, gDiagRight };

// a * b / c rounded to the nearest integer, halves away from zero; -1 when c is 0 or the result does
// not fit.
int MulDiv(int a, int b, int c);

// The start colour and the end-minus-start differences of a gradient, per channel, and its painter.
struct TzGradient {
  int16_t StartR = 0, StartG = 0, StartB = 0;
  int16_t DeltaR = 0, DeltaG = 0, DeltaB = 0;

  // Takes the channels of the two colours; system colours are resolved to what the palette shows first.
  void Setup(TColor color, TColor endColor);
  // The colour of band i of n (each channel start + i * delta / n, cut to a byte); the start colour
  // when there are no steps (n <= 0).
  TColor BandColor(int64_t i, int64_t n) const;
  TColor StartColor() const { return BandColor(0, 0); }

  // Paints a width x height face with `bands` steps, moved down and right by one pixel when down.
  // Every pixel gets a colour: the start colour wherever the bands do not reach, and all of it when the
  // face is too small for a step or bands is negative. color and endColor are the colours as stored:
  // when equal the face is plain.
  //  gVert / gHorz: bands + 1 strips from top to bottom / left to right.
  //  gCenter: rings from the edge (start colour) to the middle (end colour).
  //  gTopLeftBottomRight / gTopRightBottomLeft: from the first corner to the opposite one.
  //  gDiagLeft: the start colour in the top-right and bottom-left corners, the end colour along the
  //  diagonal from the top-left to the bottom-right corner; gDiagRight: the same about the other diagonal.
  void Paint(TCanvas* c, int width, int height, gradType type, int bands, bool down, TColor color,
             TColor endColor) const;

private:
  // The last strip or diagonal face made, drawn again while nothing that shapes it has changed.
  struct FaceKey {
    int width, height, type, bands;
    bool down;
    int16_t channels[6];
    bool operator==(const FaceKey&) const = default;
  };
  template <class Make>
  void DrawFace(TCanvas* c, const FaceKey& key, Make make) const;
  mutable std::optional<FaceKey> faceKey_;
  mutable QImage face_;
};
