/*
 * Draws each thumb style as a pair of bitmaps: an image with the face colour and bevel lines, and
 * a mask. Start sizes both and makes the whole rectangle opaque. Line draws the grey, black and
 * white edges that give the 3-D look. Notch cuts see-through regions, white in the mask and black
 * in the image. Opaque adds face-coloured shapes that are marked black in the mask. BuildThumb
 * chooses each style's size and combines these helpers; the slide bar then composites the pair
 * over its track with AND and OR.
 */
#include "controls/SlideThumbs.h"

#include <initializer_list>
#include <vector>

namespace {
constexpr TColor kGrey = 0x808080;

// Draws a one-pixel solid polyline and leaves the brush untouched.
void Line(TCanvas* c, TColor color, std::initializer_list<TPoint> pts) {
  c->Pen().Color = color;
  c->Pen().Style = psSolid;
  c->Pen().Width = 1;
  c->Polyline(std::vector<TPoint>(pts));
}

// The pen and brush share one colour, so the polygon's outline matches its fill.
void Fill(TCanvas* c, TColor color, std::initializer_list<TPoint> pts) {
  c->Pen().Color = color;
  c->Pen().Style = psSolid;
  c->Brush().Color = color;
  c->Brush().Style = bsSolid;
  c->Polygon(std::vector<TPoint>(pts));
}

// The image is filled with the face colour and the mask is all black, so the thumb starts as an
// opaque rectangle; holes are cut afterwards.
void Start(TBitmap& image, TBitmap& mask, int w, int h, TColor face) {
  image.SetSize(w, h);
  mask.SetSize(w, h);
  image.Canvas()->Brush().Style = bsSolid;
  image.Canvas()->Brush().Color = face;
  image.Canvas()->FillRect(Rect(0, 0, w, h));
  mask.Canvas()->Brush().Style = bsSolid;
  mask.Canvas()->Brush().Color = clBlack;
  mask.Canvas()->FillRect(Rect(0, 0, w, h));
}

// The raised square of tsSquare.
void Square(TCanvas* c) {
  Line(c, kGrey, {{0, 0}, {0, 18}, {18, 18}, {18, 0}, {0, 0}});
  Line(c, kGrey, {{2, 16}, {2, 2}, {17, 2}});
  Line(c, clBlack, {{0, 19}, {19, 19}, {19, -1}});
  Line(c, clWhite, {{1, 1}, {1, 17}, {17, 17}, {17, 1}, {1, 1}});
}

// tsSquare with its inner square see-through.
void HollowSquare(TBitmap& image, TBitmap& mask) {
  // The inner 14 × 14 area is black in the image and white in the mask, so the track shows through
  // the hollow.
  Square(image.Canvas());
  image.Canvas()->Brush().Color = clBlack;
  image.Canvas()->Brush().Style = bsSolid;
  image.Canvas()->FillRect(Rect(3, 3, 17, 17));
  mask.Canvas()->Brush().Color = clWhite;
  mask.Canvas()->Brush().Style = bsSolid;
  mask.Canvas()->FillRect(Rect(3, 3, 17, 17));
}

// A shape in the face colour on the image and opaque (black) in the mask.
void Opaque(TBitmap& image, TBitmap& mask, TColor face, std::initializer_list<TPoint> pts) {
  // A two-point list is a straight bar, drawn with the pen; any longer list is filled as a
  // polygon.
  if (pts.size() == 2) {
    Line(image.Canvas(), face, pts);
    Line(mask.Canvas(), clBlack, pts);
    return;
  }
  Fill(image.Canvas(), face, pts);
  Fill(mask.Canvas(), clBlack, pts);
}

// A notch: see-through in the mask, black in the image.
void Notch(TBitmap& image, TBitmap& mask, std::initializer_list<TPoint> pts) {
  Fill(mask.Canvas(), clWhite, pts);
  Fill(image.Canvas(), clBlack, pts);
}

// Only the 15 × 15 disc is opaque: the mask is first filled white, then a black ellipse is drawn,
// and the image is black outside the disc to match. grooves draws a white and a grey line through
// the middle, either across or down.
void Round(TBitmap& image, TBitmap& mask, TColor face, bool horizontalGrooves) {
  mask.Canvas()->Brush().Color = clWhite;
  mask.Canvas()->FillRect(Rect(0, 0, 15, 15));
  mask.Canvas()->Pen().Color = clBlack;
  mask.Canvas()->Brush().Color = clBlack;
  mask.Canvas()->Ellipse(0, 0, 15, 15);
  TCanvas* c = image.Canvas();
  c->Brush().Color = clBlack;
  c->FillRect(Rect(0, 0, 15, 15));
  c->Pen().Color = kGrey;
  c->Brush().Color = face;
  c->Ellipse(0, 0, 15, 15);
  c->Pen().Color = clWhite;
  c->Arc(1, 1, 14, 14, 14, 1, 1, 14);
  c->Pen().Color = clBlack;
  c->Arc(0, 0, 15, 15, 1, 14, 14, 1);
  c->Pen().Color = kGrey;
  c->Arc(1, 1, 14, 14, 1, 14, 14, 1);
  if (horizontalGrooves) {
    Line(c, clWhite, {{2, 6}, {13, 6}});
    Line(c, kGrey, {{2, 8}, {13, 8}});
  } else {
    Line(c, clWhite, {{6, 2}, {6, 13}});
    Line(c, kGrey, {{8, 2}, {8, 13}});
  }
}
}  // namespace

void BuildThumb(TThumbStyle style, TColor face, TBitmap& image, TBitmap& mask) {
  TCanvas* c = image.Canvas();
  switch (style) {
    case tsHorzHigh:
      Start(image, mask, 20, 10, face);
      Line(c, kGrey, {{0, 9}, {0, 0}, {19, 0}});
      Line(c, kGrey, {{0, 5}, {18, 5}, {18, 8}, {2, 8}});
      Line(c, kGrey, {{18, 2}, {18, 3}});
      Line(c, clBlack, {{19, 1}, {19, 9}, {0, 9}});
      Line(c, clWhite, {{1, 6}, {1, 8}});
      Line(c, clWhite, {{18, 1}, {1, 1}, {1, 4}, {18, 4}});
      break;
    case tsVertHigh:
      Start(image, mask, 10, 20, face);
      Line(c, kGrey, {{0, 19}, {0, 0}, {9, 0}, {5, 0}, {5, 18}, {2, 18}, {8, 18}, {8, 2}});
      Line(c, clBlack, {{1, 19}, {9, 19}, {9, 0}});
      Line(c, clWhite, {{6, 1}, {8, 1}});
      Line(c, clWhite, {{1, 18}, {1, 1}, {4, 1}, {4, 17}});
      break;
    case tsHorzLow:
      Start(image, mask, 20, 10, face);
      Line(c, kGrey, {{19, 0}, {0, 0}, {0, 9}, {0, 4}, {18, 4}, {18, 2}, {18, 8}, {2, 8}});
      Line(c, clBlack, {{1, 9}, {19, 9}, {19, 0}});
      Line(c, clWhite, {{1, 8}, {1, 5}, {17, 5}});
      Line(c, clWhite, {{1, 3}, {1, 1}, {18, 1}});
      break;
    case tsVertLow:
      Start(image, mask, 10, 20, face);
      Line(c, kGrey, {{0, 19}, {0, 0}, {9, 0}, {4, 0}, {4, 18}, {2, 18}, {8, 18}, {8, 2}});
      Line(c, clBlack, {{9, 1}, {9, 19}, {0, 19}});
      Line(c, clWhite, {{1, 18}, {1, 1}, {3, 1}});
      Line(c, clWhite, {{8, 1}, {5, 1}, {5, 17}});
      break;
    case tsSquare:
      Start(image, mask, 20, 20, face);
      Square(c);
      break;
    case tsSquarehollow:
      Start(image, mask, 20, 20, face);
      HollowSquare(image, mask);
      break;
    case tsLeft:
      Start(image, mask, 27, 11, face);
      // The notch cuts away the two left corners, which leaves an arrow point at (2, 5).
      Notch(image, mask, {{0, 0}, {0, 10}, {7, 10}, {2, 5}, {7, 0}});
      Fill(c, face, {{6, 5}, {9, 8}, {24, 8}, {24, 2}, {9, 2}});
      Line(c, kGrey, {{26, 0}, {8, 0}, {3, 5}, {7, 9}, {25, 9}, {25, 1}});
      Line(c, clBlack, {{0, 10}, {26, 10}, {26, 0}});
      Line(c, clWhite, {{25, 1}, {8, 1}, {4, 5}, {7, 8}});
      Line(c, clWhite, {{8, 2}, {5, 5}, {8, 8}});
      break;
    case tsRight:
      Start(image, mask, 27, 11, face);
      // Cuts the right corners, so the thumb points right with its tip at (24, 5).
      Notch(image, mask, {{19, 0}, {26, 0}, {26, 10}, {19, 10}, {24, 5}});
      Fill(c, face, {{2, 2}, {18, 2}, {21, 5}, {18, 8}, {2, 8}});
      Line(c, kGrey, {{0, 10}, {0, 0}, {18, 0}, {23, 5}});
      Line(c, kGrey, {{2, 9}, {18, 9}, {22, 5}});
      Line(c, clBlack, {{1, 10}, {18, 10}, {24, 4}});
      Line(c, clWhite, {{1, 9}, {1, 1}, {18, 1}, {22, 5}});
      break;
    case tsBottom:
      Start(image, mask, 11, 27, face);
      // Cuts the bottom corners, so the thumb points down with its tip near (5, 25).
      Notch(image, mask, {{0, 20}, {5, 25}, {10, 20}, {10, 26}, {0, 26}});
      Fill(c, face, {{2, 2}, {2, 19}, {5, 22}, {8, 19}, {8, 2}});
      Line(c, kGrey, {{10, 0}, {0, 0}, {0, 19}, {5, 24}});
      Line(c, kGrey, {{9, 2}, {9, 19}, {4, 24}});
      Line(c, clBlack, {{10, 1}, {10, 19}, {4, 25}});
      Line(c, clWhite, {{9, 1}, {1, 1}, {1, 19}, {5, 23}});
      break;
    case tsTop:
      Start(image, mask, 11, 27, face);
      // Cuts the top corners, so the thumb points up with its tip at (5, 1).
      Notch(image, mask, {{0, 6}, {0, 0}, {10, 0}, {10, 6}, {5, 1}});
      Fill(c, face, {{5, 4}, {2, 7}, {2, 24}, {8, 24}, {8, 7}});
      Line(c, kGrey, {{5, 2}, {0, 7}, {0, 27}});
      Line(c, kGrey, {{0, 25}, {9, 25}, {9, 7}, {5, 3}});
      Line(c, clBlack, {{1, 26}, {10, 26}, {10, 7}, {5, 2}});
      break;
    case tsRound:
    case tsHorzRound:
      // Both round styles share one shape and differ only in the direction of the grooves.
      Start(image, mask, 15, 15, face);
      Round(image, mask, face, style == tsHorzRound);
      break;
    case tsSquarehollowHorz:
    case tsSquarehollowHLine:
      Start(image, mask, 20, 20, face);
      HollowSquare(image, mask);
      // Two face-coloured triangles reach into the hollow from the left and right sides. Being
      // opaque in the mask, they hide the track beneath them.
      Opaque(image, mask, face, {{2, 5}, {6, 9}, {2, 13}});
      Opaque(image, mask, face, {{16, 5}, {12, 9}, {16, 13}});
      // The HLine variant joins the two triangle tips with a horizontal bar along y = 9.
      if (style == tsSquarehollowHLine) Opaque(image, mask, face, {{5, 9}, {13, 9}});
      break;
    case tsSquarehollowVert:
    case tsSquarehollowVLine:
      Start(image, mask, 20, 20, face);
      HollowSquare(image, mask);
      // The vertical variants place the triangles at the top and bottom; the VLine bar runs down x
      // = 9.
      Opaque(image, mask, face, {{5, 2}, {9, 6}, {13, 2}});
      Opaque(image, mask, face, {{5, 16}, {9, 12}, {13, 16}});
      if (style == tsSquarehollowVLine) Opaque(image, mask, face, {{9, 5}, {9, 13}});
      break;
  }
  // Flushes both canvases so the drawing is in the bitmaps before the bar reads them.
  image.Canvas()->Flush();
  mask.Canvas()->Flush();
}
