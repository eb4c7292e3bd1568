// Gradient faces: band colours and the strip, ring and diagonal painters.
#include "controls/Gradient.h"

#include <QImage>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// a * b / c rounded half away from zero, without overflow for any 64-bit inputs whose result fits.
int64_t MulDiv64(int64_t a, int64_t b, int64_t c) {
  constexpr int64_t small = int64_t(1) << 30;
  if (a > -small && a < small && b > -small && b < small && c > -small && c < small) {
    // The common case in plain 64-bit arithmetic.
    int64_t p = a * b;
    bool negative = (p < 0) != (c < 0);
    int64_t ap = p < 0 ? -p : p, ac = c < 0 ? -c : c;
    int64_t q = (2 * ap + ac) / (2 * ac);
    return negative ? -q : q;
  }
  __int128 p = static_cast<__int128>(a) * b;
  bool negative = (p < 0) != (c < 0);
  __int128 ap = p < 0 ? -p : p, ac = c < 0 ? -static_cast<__int128>(c) : c;
  __int128 q = (2 * ap + ac) / (2 * ac);
  return static_cast<int64_t>(negative ? -q : q);
}

// Strip k of n along a span of `span` pixels starts at MulDiv(k, span, n).
int64_t StripEdge(int64_t k, int64_t span, int64_t n) { return MulDiv64(k, span, n); }

// Paints bands + 1 strips along one axis: along(from, to, colour) fills the pixels [from, to).
// Strips of no width are skipped; when there are more strips than pixels, each pixel takes the colour of
// the last strip that starts at or before it, so a huge band count costs no more than the span.
template <class Fill>
void PaintStrips(const TzGradient& g, int span, int bands, Fill along) {
  const int64_t n = static_cast<int64_t>(bands) + 1;
  if (span <= 0) return;
  if (n <= span) {
    for (int64_t i = 0; i < n; ++i) {
      int64_t from = StripEdge(i, span, n), to = StripEdge(i + 1, span, n);
      if (to > from) along(static_cast<int>(from), static_cast<int>(to), g.BandColor(i, bands));
    }
    return;
  }
  for (int p = 0; p < span; ++p) {
    // Strip i starts at or before p while i * span / n < p + 1/2, that is 2 * i * span < (2p + 1) * n.
    const __int128 limit = static_cast<__int128>(2 * p + 1) * n;
    int64_t i = static_cast<int64_t>((limit + 2 * span - 1) / (2 * span)) - 1;
    along(p, p + 1, g.BandColor(std::min(i, n - 1), bands));
  }
}

}  // namespace

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  int64_t r = MulDiv64(a, b, c);
  return r < INT_MIN || r > INT_MAX ? -1 : static_cast<int>(r);
}

void TzGradient::Setup(TColor color, TColor endColor) {
  const TColor s = ColorToRGB(color), e = ColorToRGB(endColor);
  StartR = static_cast<int16_t>(GetRValue(s));
  StartG = static_cast<int16_t>(GetGValue(s));
  StartB = static_cast<int16_t>(GetBValue(s));
  DeltaR = static_cast<int16_t>(static_cast<int>(GetRValue(e)) - StartR);
  DeltaG = static_cast<int16_t>(static_cast<int>(GetGValue(e)) - StartG);
  DeltaB = static_cast<int16_t>(static_cast<int>(GetBValue(e)) - StartB);
}

TColor TzGradient::BandColor(int64_t i, int64_t n) const {
  if (n <= 0) return RGB(StartR, StartG, StartB);
  return RGB(static_cast<unsigned>(StartR + MulDiv64(i, DeltaR, n)),
             static_cast<unsigned>(StartG + MulDiv64(i, DeltaG, n)),
             static_cast<unsigned>(StartB + MulDiv64(i, DeltaB, n)));
}

template <class Make>
void TzGradient::DrawFace(TCanvas* c, const FaceKey& key, Make make) const {
  if (!faceKey_ || !(*faceKey_ == key)) {
    faceKey_.reset();
    face_ = make();
    faceKey_ = key;
  }
  c->Draw(0, 0, face_);
}

void TzGradient::Paint(TCanvas* c, int width, int height, gradType type, int bands, bool down, TColor color,
                       TColor endColor) const {
  if (width <= 0 || height <= 0) return;
  const int W1 = width - 1, H1 = height - 1, n = down ? 1 : 0;
  TBrush& brush = c->Brush();
  brush.Style = bsSolid;
  auto fill = [&](int l, int t, int r, int b, TColor colour) {
    if (r <= l || b <= t) return;
    brush.Color = colour;
    c->FillRect(Rect(l, t, r, b));
  };
  if (color == endColor) {
    fill(0, 0, width, height, ColorToRGB(color));
    return;
  }
  const FaceKey faceKey{width, height, type, bands, down, {StartR, StartG, StartB, DeltaR, DeltaG, DeltaB}};
  if ((type == gVert || type == gHorz) && bands >= 0 && W1 > 0 && H1 > 0) {
    // The strips are laid out along one axis and the face is made off-screen a row at a time, then drawn
    // whole. Every strip runs to the far edge; the last one also covers the right or bottom edge, and
    // when pressed the top row and left column keep the start colour.
    DrawFace(c, faceKey, [&] {
      const bool across = type == gHorz;
      const int length = across ? width : height, span = across ? W1 : H1;
      const uint32_t start = TColorToQRgb(StartColor());
      std::vector<uint32_t> profile(static_cast<std::size_t>(length), start);
      PaintStrips(*this, span, bands, [&](int from, int to, TColor colour) {
        const int end = to == span ? length : std::min(length, to + n);
        std::fill(profile.begin() + std::min(length, from + n), profile.begin() + end, TColorToQRgb(colour));
      });
      QImage face(width, height, QImage::Format_RGB32);
      for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<uint32_t*>(face.scanLine(y));
        if (y < n) std::fill_n(line, width, start);
        else if (across) std::copy(profile.begin(), profile.end(), line);
        else {
          std::fill_n(line, n, start);
          std::fill_n(line + n, width - n, profile[static_cast<std::size_t>(y)]);
        }
      }
      return face;
    });
    return;
  }
  // The start colour under everything: the rings leave the edge pixels to it, and it is all a face too
  // small for a step, or with a negative band count, shows.
  fill(0, 0, width, height, StartColor());
  if (bands < 0) return;
  switch (type) {
    case gVert:
    case gHorz:
      break;
    case gCenter: {
      TRect r = Rect(n + 1, n + 1, width + n - 1, height + n - 1);
      const int steps = std::min({bands, W1 / 2, H1 / 2});
      if (steps <= 0) break;  // too small for a ring: the start colour
      const int dx = std::max(1, (W1 / 2) / steps), dy = std::max(1, (H1 / 2) / steps);
      for (int i = 0; i <= steps && r.Right > r.Left && r.Bottom > r.Top; ++i) {
        TColor colour = BandColor(i, steps);
        if (i == steps) {
          fill(r.Left, r.Top, r.Right, r.Bottom, colour);
        } else {
          fill(r.Left, r.Top, r.Right, std::min(r.Bottom, r.Top + dy), colour);
          fill(r.Left, r.Top, std::min(r.Right, r.Left + dx), r.Bottom, colour);
          fill(r.Left, std::max(r.Top, r.Bottom - dy), r.Right, r.Bottom, colour);
          fill(std::max(r.Left, r.Right - dx), r.Top, r.Right, r.Bottom, colour);
        }
        // The rings never close up entirely: the innermost fill keeps at least a pixel for the end colour.
        const int sx = std::min(dx, (r.Width() - 1) / 2), sy = std::min(dy, (r.Height() - 1) / 2);
        r = Rect(r.Left + sx, r.Top + sy, r.Right - sx, r.Bottom - sy);
      }
      break;
    }
    case gTopLeftBottomRight:
    case gTopRightBottomLeft:
    case gDiagLeft:
    case gDiagRight: {
      if (bands == 0) break;
      // Each pixel's place between the start (0) and the end (span) of the gradient.
      int64_t span;
      std::function<int64_t(int, int)> place;
      const int64_t w = W1, h = H1;
      switch (type) {
        case gTopLeftBottomRight:
          span = w + h;
          place = [](int x, int y) { return int64_t(x) + y; };
          break;
        case gTopRightBottomLeft:
          span = w + h;
          place = [w](int x, int y) { return w - x + y; };
          break;
        case gDiagLeft:  // distance from the diagonal through (0, 0) and (W1, H1)
          span = w * h;
          place = [w, h](int x, int y) { return w * h - std::llabs(int64_t(x) * h - int64_t(y) * w); };
          break;
        default:  // distance from the diagonal through (0, H1) and (W1, 0)
          span = w * h;
          place = [w, h](int x, int y) { return w * h - std::llabs(int64_t(x) * h + int64_t(y) * w - w * h); };
          break;
      }
      if (span <= 0) break;  // a single row or column: the start colour
      DrawFace(c, faceKey, [&] {
        QImage face(width, height, QImage::Format_RGB32);
        int64_t lastBand = -1;
        uint32_t lastPixel = 0;
        for (int y = 0; y < height; ++y) {
          auto* line = reinterpret_cast<uint32_t*>(face.scanLine(y));
          const int sy = std::clamp(y - n, 0, H1);
          for (int x = 0; x < width; ++x) {
            const int sx = std::clamp(x - n, 0, W1);
            const int64_t band = MulDiv64(place(sx, sy), bands, span);
            if (band != lastBand) {  // neighbours mostly share a band
              lastBand = band;
              lastPixel = TColorToQRgb(BandColor(band, bands));
            }
            line[x] = lastPixel;
          }
        }
        return face;
      });
      break;
    }
  }
}
