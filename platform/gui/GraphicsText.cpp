// Text output of TCanvas: single strings, clipped strings and formatted text in a rectangle.
#include "platform/gui/Canvas.h"
#include "platform/QtText.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

struct TextLineItem {
  QString s;
  // The underline index is relative to s.
  int underline = -1;  // index of the character marked with "&", or -1
};

// A clDefault font colour means window text.
QColor FontColor(const TFont& f) { return TColorToQColor(f.Color == clDefault ? clWindowText : f.Color); }

// "&x" marks x (the last such mark counts), "&&" stands for "&", a lone "&" at the end vanishes.
QString StripPrefix(const QString& s, int* underline) {
  // "&File" gives "File" with underline 0. "A&&B" gives "A&B" with none. With several marks, the
  // last one counts.
  QString out;
  out.reserve(s.size());
  *underline = -1;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s[i] != QChar('&')) {
      out += s[i];
      continue;
    }
    if (i + 1 >= s.size()) break;
    ++i;
    // The index is taken in the output, so removed ampersands before it don't shift it.
    if (s[i] != QChar('&')) *underline = static_cast<int>(out.size());
    out += s[i];
  }
  return out;
}

// Tab stops every eight characters.
QString ExpandTabs(const QString& s, bool expand) {
  // Stops fall every eight columns of the output so far: "ab\tc" gets six spaces. A tab at column
  // 8 gives a full eight, since at least one space is added.
  if (!s.contains(QChar('\t'))) return s;
  QString out;
  for (QChar c : s) {
    if (c != QChar('\t')) {
      out += c;
    } else if (expand) {
      do out += QChar(' '); while (out.size() % 8 != 0);
    } else {
      out += QChar(' ');
    }
  }
  return out;
}

std::vector<QString> Paragraphs(const QString& text, bool single) {
  std::vector<QString> out;
  // Single-line mode deletes breaks rather than replacing them: "a\r\nb" gives "ab".
  if (single) {
    QString s = text;
    s.remove(QChar('\r'));
    s.remove(QChar('\n'));
    out.push_back(s);
    return out;
  }
  QString cur;
  for (qsizetype i = 0; i < text.size(); ++i) {
    QChar c = text[i];
    // CR, LF or CRLF each end one line: "a\r\n\r\nb" gives "a", "", "b". Empty text gives one
    // empty line.
    if (c == QChar('\r') || c == QChar('\n')) {
      out.push_back(cur);
      cur.clear();
      if (c == QChar('\r') && i + 1 < text.size() && text[i + 1] == QChar('\n')) ++i;
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  if (out.size() > 1 && out.back().isEmpty()) out.pop_back();  // a final line break adds no line
  return out;
}

// Greedy word wrapping at blanks; a word wider than the width stays whole on its own line. A line's
// width is summed word by word, so each piece of text is measured once however long the lines are.
void WrapInto(std::vector<TextLineItem>& lines, const QString& d, int underline, int maxW, const QFont& font) {
  const QFontMetricsF fm(font);  // fractional widths: no rounding drift over many words
  const qsizetype n = d.size();
  qsizetype start = 0;
  while (start < n) {
    qsizetype pos = start, bestEnd = -1, bestNext = n;
    qreal width = 0;
    qsizetype measured = start;  // the line's width so far covers start..measured
    while (pos < n) {
      // A word is its leading blanks plus the following non-blank run. Only the text after
      // measured is measured.
      qsizetype wEnd = pos;
      while (wEnd < n && d[wEnd] == QChar(' ')) ++wEnd;
      while (wEnd < n && d[wEnd] != QChar(' ')) ++wEnd;
      width += fm.horizontalAdvance(d.mid(measured, wEnd - measured));
      measured = wEnd;
      const bool over = qRound(width) > maxW;
      // With maxW 50, a 30-wide "aaa" fits. If "aaa bbb" then measures 65, the line stops at "aaa"
      // and the next one starts at "bbb".
      if (over && bestEnd >= 0) break;
      // The first word of a line is always taken, even if it alone is too wide.
      bestEnd = wEnd;
      qsizetype sp = wEnd;
      while (sp < n && d[sp] == QChar(' ')) ++sp;
      bestNext = sp;
      pos = sp;
      if (over) break;
    }
    TextLineItem item;
    // bestEnd is a word's end, so blanks at the break are dropped. The underline is kept only if
    // it falls inside this line, made line-relative.
    item.s = d.mid(start, bestEnd - start);
    if (underline >= start && underline < bestEnd) item.underline = static_cast<int>(underline - start);
    lines.push_back(item);
    start = bestNext;
  }
}

}  // namespace

const QFont& TCanvas::QtFont() const {
  // The Qt font is rebuilt only when font_ differs from the cached copy. The returned reference
  // stays valid until that happens.
  if (!qfont_ || !(qfont_->first == font_)) qfont_.emplace(font_, font_.ToQFont());
  return qfont_->second;
}

// y is the top of the text cell, and the baseline is y + ascent. The painter state is saved and
// restored so the clip and font don't leak. The underline is drawn by hand under the marked
// character, at least one pixel below the baseline.
void TCanvas::TextLine(int x, int y, const QString& s, int underlineAt, const QRect* clip) {
  if (!target_ || target_->isNull()) return;
  QPainter& p = P();
  p.save();
  const QFont& f = QtFont();
  p.setFont(f);
  QFontMetrics fm(f);
  if (clip) p.setClipRect(*clip, Qt::IntersectClip);
  if (TextOpaque() && !s.isEmpty())
    p.fillRect(QRect(x, y, fm.horizontalAdvance(s), fm.height()), TColorToQColor(brush_.Color));
  const QColor color = FontColor(font_);
  p.setPen(color);
  p.drawText(QPoint(x, y + fm.ascent()), s);
  if (underlineAt >= 0 && underlineAt < s.size()) {
    int ux = x + fm.horizontalAdvance(s.left(underlineAt));
    int uw = fm.horizontalAdvance(s.mid(underlineAt, 1));
    int uy = y + fm.ascent() + std::max(1, fm.underlinePos());
    p.fillRect(QRect(ux, uy, uw, std::max(1, fm.lineWidth())), color);
  }
  p.restore();
}

void TCanvas::TextOut(int x, int y, const AnsiString& text) {
  QString s = ToQ(text);
  TextLine(x, y, s, -1, nullptr);
  // The pen is left at the text's right end on the same y.
  penPos_ = Point(x + TextWidth(text), y);
}

// When opaque, the whole rectangle is filled, not only the text. TextLine then runs transparent so
// the text box isn't filled twice; the text is clipped to r.
void TCanvas::TextRect(const TRect& r, int x, int y, const AnsiString& text) {
  if (!target_ || target_->isNull()) return;
  QRect box(r.Left, r.Top, r.Width(), r.Height());
  if (TextOpaque() && box.isValid()) {
    QPainter& p = P();
    p.save();
    p.setClipRect(box, Qt::IntersectClip);
    p.fillRect(box, TColorToQColor(brush_.Color));
    p.restore();
  }
  int keep = bkMode_;
  bkMode_ = TRANSPARENT;  // the rectangle is already filled
  TextLine(x, y, ToQ(text), -1, &box);
  bkMode_ = keep;
}

int TCanvas::TextWidth(const AnsiString& text) { return TextExtent(text).cx; }
int TCanvas::TextHeight(const AnsiString& text) { return TextExtent(text).cy; }

TSize TCanvas::TextExtent(const AnsiString& text) {
  QFontMetrics fm(QtFont());
  // The height is always the font's line height, even for empty text.
  return TSize{fm.horizontalAdvance(ToQ(text)), fm.height()};
}

int TCanvas::DrawText(const AnsiString& text, TRect& r, unsigned flags) {
  QFontMetrics fm(QtFont());
  const bool single = flags & DT_SINGLELINE;
  // Word breaks are ignored in single-line mode.
  const bool wrap = (flags & DT_WORDBREAK) && !single;
  const int maxW = r.Right - r.Left;
  std::vector<TextLineItem> lines;
  for (const QString& para0 : Paragraphs(ToQ(text), single)) {
    QString para = ExpandTabs(para0, flags & DT_EXPANDTABS);
    int ul = -1;
    if (!(flags & DT_NOPREFIX)) para = StripPrefix(para, &ul);
    // DT_HIDEPREFIX still strips the ampersands; it only drops the underline.
    if (flags & DT_HIDEPREFIX) ul = -1;
    if (wrap && !para.isEmpty())
      WrapInto(lines, para, ul, maxW, QtFont());
    else
      lines.push_back(TextLineItem{para, ul});
  }
  // Empty text yields no lines, so DT_CALCRECT gives zero height. Text that is only a line break
  // still keeps one line.
  if (lines.size() == 1 && lines[0].s.isEmpty() && text.IsEmpty()) lines.clear();
  if ((flags & DT_END_ELLIPSIS) && maxW >= 0) {
    for (TextLineItem& l : lines) {
      if (fm.horizontalAdvance(l.s) <= maxW) continue;
      l.s = fm.elidedText(l.s, Qt::ElideRight, maxW);
      // The underline is dropped when it falls on or past the last character kept, which may be
      // the ellipsis.
      if (l.underline >= l.s.size() - 1) l.underline = -1;
    }
  }
  const int lineH = fm.height();
  int widest = 0;
  for (const TextLineItem& l : lines) widest = std::max(widest, fm.horizontalAdvance(l.s));
  const int total = lineH * static_cast<int>(lines.size());
  // Measures only: three lines of height 16 set r.Bottom to r.Top + 48 and return 48. The width is
  // set to the widest line, even if that narrows r.
  if (flags & DT_CALCRECT) {
    r.Right = r.Left + widest;
    r.Bottom = r.Top + total;
    return total;
  }
  if (!target_ || target_->isNull() || lines.empty()) return total;
  int y = r.Top;
  // Vertical placement applies only to single lines: a 40-tall rectangle and a 16-tall line give y
  // = r.Top + 12.
  if (single && (flags & DT_VCENTER)) y = r.Top + (r.Bottom - r.Top - lineH) / 2;
  else if (single && (flags & DT_BOTTOM)) y = r.Bottom - lineH;
  const QRect box(r.Left, r.Top, r.Right - r.Left, r.Bottom - r.Top);
  const QRect* clip = (flags & DT_NOCLIP) ? nullptr : &box;
  for (const TextLineItem& l : lines) {
    int w = fm.horizontalAdvance(l.s);
    int x = r.Left;
    // A centred line wider than r starts left of r.Left. A right-aligned line ends at r.Right.
    if (flags & DT_CENTER) x = r.Left + (maxW - w) / 2;
    else if (flags & DT_RIGHT) x = r.Right - w;
    TextLine(x, y, l.s, l.underline, clip);
    y += lineH;
  }
  return y - r.Top;
}
