// Caption drawing, the rectangular 3D edge and the accelerator shared by the colour buttons.
#include "controls/ButtonParts.h"

#include "platform/QtText.h"

#include <QKeySequence>
#include <QShortcut>

void DrawButtonCaption(TCanvas* c, const AnsiString& text, TRect r, const TzCaptionFormat& f, bool enabled) {
  if (text.IsEmpty()) return;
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
      c->DrawText(text, m, flags | DT_CALCRECT);
      int spare = r.Height() - m.Height();
      r.Top += f.HorzAlign == zbha_Center ? spare / 2 : spare;
    }
  }
  c->Brush().Style = bsClear;
  TFont& font = c->Font();
  if (enabled) {
    c->DrawText(text, r, flags);
    return;
  }
  TColor keep = font.Color;
  font.Color = clWhite;
  TRect shifted = Rect(r.Left + 1, r.Top + 1, r.Right + 1, r.Bottom + 1);
  c->DrawText(text, shifted, flags);
  font.Color = 0x808080;
  c->DrawText(text, r, flags);
  font.Color = keep;
}

void DrawButtonEdge(TCanvas* c, int W1, int H1, int f, TColor shadow, TColor highlight, bool down) {
  auto poly = [c](TColor color, TPoint a, TPoint b, TPoint d) {
    c->Pen().Color = color;
    TPoint pts[] = {a, b, d};
    c->Polyline(pts, 3);
  };
  poly(shadow, Point(f, H1 - f), Point(f, f), Point(W1 - f, f));
  poly(shadow, Point(W1 - f - 1, f + 1), Point(W1 - f - 1, H1 - f - 1), Point(f, H1 - f - 1));
  poly(down ? clBlack : highlight, Point(f + 1, H1 - f), Point(f + 1, f + 1), Point(W1 - f, f + 1));
  poly(down ? highlight : clBlack, Point(W1 - f, -f), Point(W1 - f, H1 - f), Point(f, H1 - f));
}

char32_t AcceleratorOf(const AnsiString& caption) {
  QString s = ToQ(caption);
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
  if (key.isEmpty()) {
    delete shortcut;
    shortcut = nullptr;
    return;
  }
  if (!shortcut) {
    shortcut = new QShortcut(owner);
    shortcut->setContext(Qt::WindowShortcut);
    QObject::connect(shortcut, &QShortcut::activated, owner, std::move(fire));
  }
  shortcut->setKey(key);
}
