// The calculator's result label: lines too wide for it are painted shortened around "???".
#include "app/ResultLabel.h"

#include "platform/QtText.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

QString ElideAroundMark(const QString& line, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(line) <= width) return line;
  const QString ellipsis(QChar(0x2026));
  // The longest end of the line that fits behind an ellipsis, beginning with a whole character. The
  // start is searched by halves: a line can be as long as the field takes, and measuring its ends one
  // start after the other would hold the window for minutes at every paint.
  int low = 1, high = static_cast<int>(line.size());  // the first start that fits lies in [low, high]
  while (low < high) {
    const int mid = low + (high - low) / 2;
    if (fm.horizontalAdvance(ellipsis + line.mid(mid)) > width)
      low = mid + 1;
    else
      high = mid;
  }
  int start = low;
  while (start < line.size() && line[start].isLowSurrogate()) ++start;
  const int mark = line.indexOf(QStringLiteral("???"));
  if (mark < 0 || mark >= start) return ellipsis + line.mid(start);
  // The mark would be cut away: the mark and a little of what leads to it take up to two thirds of
  // the width, what follows it the rest.
  int from = mark;
  for (;;) {
    const int before = from - (from > 1 && line[from - 1].isLowSurrogate() ? 2 : 1);  // a whole character
    if (before < 0 || fm.horizontalAdvance(ellipsis + line.mid(before, mark + 3 - before)) > width * 2 / 3) break;
    from = before;
  }
  const QString shown = from > 0 ? ellipsis + line.mid(from) : line;
  return fm.elidedText(shown, Qt::ElideRight, width);
}

AnsiString TResultLabel::PaintedCaption() {
  const QFontMetrics fm(Font().ToQFont());
  const int width = std::max(1, ClientWidth() - 2);  // the raised and sunken copies lie one pixel out
  QStringList lines = ToQText(Caption()).split(QChar('\n'));
  for (QString& l : lines) l = ElideAroundMark(l, fm, width);
  return FromQText(lines.join(QChar('\n')));
}

QString TResultLabel::CutText() {
  const AnsiString whole = Caption();
  return PaintedCaption() == whole ? QString() : ToQText(whole);
}

QString TFactorLabel::CutText() {
  const TRect room = ClientRect();
  TRect needed = room;
  DoDrawText(needed, DT_EXPANDTABS | DT_CALCRECT | (WordWrap() ? DT_WORDBREAK : 0u));
  return needed.Width() <= room.Width() && needed.Height() <= room.Height() ? QString() : ToQText(Caption());
}
