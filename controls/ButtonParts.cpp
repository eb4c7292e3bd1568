// Caption drawing, the rectangular 3D edge and the accelerator shared by the colour buttons.
#include "controls/ButtonParts.h"

#include "platform/QtText.h"

#include <QKeySequence>
#include <QShortcut>

#include <cstring>

namespace {

// Where and how a caption is drawn: the text format and the rectangle, moved for several lines.
struct CaptionPlace {
  unsigned flags;
  TRect r;
};

// Builds the text format from the alignment. For one line, the vertical placement comes from the
// DT_VCENTER or DT_BOTTOM flags. For several lines, the text is measured and the top is moved down
// by the spare height: for r 40 high and text 30 high, the spare is 10, so the top moves 5 when
// centred and 10 at the bottom.
CaptionPlace PlaceCaption(TCanvas* c, const AnsiString& text, TRect r, const TzCaptionFormat& f) {
  unsigned flags = f.Alignment == taRightJustify ? DT_RIGHT : f.Alignment == taCenter ? DT_CENTER : DT_LEFT;
  if (!f.MultipleLines) {
    flags |= DT_SINGLELINE;
    if (f.HorzAlign == zbha_Center) flags |= DT_VCENTER;
    else if (f.HorzAlign == zbha_Bottom) flags |= DT_BOTTOM;
  } else {
    if (f.WordWrap) flags |= DT_WORDBREAK;
    if (f.HorzAlign != zbha_Top) {
      // Several lines are placed by their measured height.
      TRect m = r;
      // The text is measured into a copy, so r keeps its full height for the subtraction.
      c->DrawText(text, m, flags | DT_CALCRECT);
      int spare = r.Height() - m.Height();
      // When the text is taller than r, the spare is negative and the top moves up.
      r.Top += f.HorzAlign == zbha_Center ? spare / 2 : spare;
    }
  }
  return {flags, r};
}

void DrawPlacedCaption(TCanvas* c, const AnsiString& text, CaptionPlace at, bool enabled) {
  TFont& font = c->Font();
  if (enabled) {
    c->DrawText(text, at.r, at.flags);
    return;
  }
  // The font colour is saved and restored, so the caller's font looks untouched after a disabled
  // drawing.
  TColor keep = font.Color;
  font.Color = clWhite;
  TRect shifted = Rect(at.r.Left + 1, at.r.Top + 1, at.r.Right + 1, at.r.Bottom + 1);
  c->DrawText(text, shifted, at.flags);
  font.Color = 0x808080;
  c->DrawText(text, at.r, at.flags);
  font.Color = keep;
}

// The pixels a placed caption can touch (the text is clipped to its rectangle), on the picture.
QRect CaptionBox(const CaptionPlace& at, bool enabled, QSize picture) {
  // The rectangle's width and height are taken as Right minus Left and Bottom minus Top.
  QRect box(at.r.Left, at.r.Top, at.r.Right - at.r.Left, at.r.Bottom - at.r.Top);
  if (box.isEmpty()) return QRect();
  // A disabled caption also paints its white copy one pixel down and right.
  if (!enabled) box |= box.translated(1, 1);
  // Clipped to the image, so the copies and row accesses stay inside it.
  return box & QRect(QPoint(0, 0), picture);
}

}  // namespace

void TzCaptionMemo::Forget() {
  key_.reset();
  before_ = after_ = QImage();
}

bool TzCaptionMemo::Restore(TCanvas* c, const Key& k) const {
  // A matching key is not enough: any change in the pixels under the box means the background
  // differs, so the caption is drawn anew.
  if (!key_ || !(*key_ == k)) return false;
  const QImage& target = *c->Target();
  // Each row is compared and copied as width times four bytes, one four-byte pixel each.
  const std::size_t bytes = static_cast<std::size_t>(box_.width()) * 4;
  for (int y = 0; y < box_.height(); ++y) {
    const uchar* now = target.constScanLine(box_.top() + y) + box_.left() * 4;
    if (std::memcmp(now, before_.constScanLine(y), bytes) != 0) return false;
  }
  c->Flush();
  QImage& out = *c->Target();
  for (int y = 0; y < box_.height(); ++y)
    std::memcpy(out.scanLine(box_.top() + y) + box_.left() * 4, after_.constScanLine(y), bytes);
  return true;
}

void DrawButtonCaption(TCanvas* c, const AnsiString& text, TRect r, const TzCaptionFormat& f, bool enabled,
                       TzCaptionMemo* memo) {
  if (text.IsEmpty()) return;
  c->Brush().Style = bsClear;
  QImage* target = c->Target();
  // Under a clip the text may show in part: such drawings are not remembered.
  if (!memo || !target || target->isNull() || c->HasClip()) {
    DrawPlacedCaption(c, text, PlaceCaption(c, text, r, f), enabled);
    return;
  }
  const TFont& font = c->Font();
  // The colour is resolved to RGB, and clDefault stands for clWindowText, so a palette change
  // gives a different key.
  TzCaptionMemo::Key key{text, font, ColorToRGB(font.Color == clDefault ? clWindowText : font.Color), r, f,
                         enabled, target->size(), target->format()};
  if (memo->Restore(c, key)) return;
  const CaptionPlace at = PlaceCaption(c, text, r, f);
  const QRect box = CaptionBox(at, enabled, target->size());
  if (box.isEmpty()) {
    // Nothing is drawn on the image, so any older entry is dropped rather than kept for restoring.
    memo->Forget();
    DrawPlacedCaption(c, text, at, enabled);
    return;
  }
  // The pixels are copied before drawing, and again after flushing, so both copies cover the same
  // box.
  memo->before_ = target->copy(box);
  DrawPlacedCaption(c, text, at, enabled);
  c->Flush();
  memo->after_ = c->Target()->copy(box);
  memo->box_ = box;
  // The key is stored last, once both images and the box are in place.
  memo->key_ = std::move(key);
}

void DrawButtonEdge(TCanvas* c, int W1, int H1, int f, TColor shadow, TColor highlight, bool down) {
  auto poly = [c](TColor color, TPoint a, TPoint b, TPoint d) {
    c->Pen().Color = color;
    TPoint pts[] = {a, b, d};
    c->Polyline(pts, 3);
  };
  // The first two shadow lines trace the top-left corner: with f 0, W1 10 and H1 5, the first runs
  // from (0,5) up to (0,0), then right to (10,0).
  poly(shadow, Point(f, H1 - f), Point(f, f), Point(W1 - f, f));
  poly(shadow, Point(W1 - f - 1, f + 1), Point(W1 - f - 1, H1 - f - 1), Point(f, H1 - f - 1));
  poly(down ? clBlack : highlight, Point(f + 1, H1 - f), Point(f + 1, f + 1), Point(W1 - f, f + 1));
  poly(down ? highlight : clBlack, Point(W1 - f, -f), Point(W1 - f, H1 - f), Point(f, H1 - f));
}

char32_t AcceleratorOf(const AnsiString& caption) {
  QString s = ToQ(caption);
  // The loop stops one character before the end, so a trailing '&' names nothing. In "Save &&
  // &Quit", the "&&" is skipped and the result is 'q'.
  for (qsizetype i = 0; i + 1 < s.size(); ++i) {
    if (s[i] != u'&') continue;
    if (s[i + 1] == u'&') {  // "&&" is a literal ampersand
      ++i;
      continue;
    }
    QString ch = s.mid(i + 1, 1).toLower();
    return ch.toUcs4().value(0);
  }
  return 0;
}

void UpdateAcceleratorShortcut(QWidget* owner, QShortcut*& shortcut, const AnsiString& caption,
                               std::function<void()> fire) {
  QKeySequence key = QKeySequence::mnemonic(ToQ(caption));
  // When the caption has no mnemonic, any existing shortcut is deleted and the pointer is cleared.
  if (key.isEmpty()) {
    delete shortcut;
    shortcut = nullptr;
    return;
  }
  if (!shortcut) {
    shortcut = new QShortcut(owner);
    shortcut->setContext(Qt::WindowShortcut);
    // fire is connected only when the shortcut is created. Later calls only change its key, and
    // the fire they pass is not used.
    QObject::connect(shortcut, &QShortcut::activated, owner, std::move(fire));
  }
  shortcut->setKey(key);
}
