// The calculator's result label: lines too wide for it are painted shortened around "???".
#include "app/ResultLabel.h"

#include "platform/QtText.h"

#include <QFontMetrics>
#include <QStringList>

#include <algorithm>

QString ElideAroundMark(const QString& line, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(line) <= width) return line;
  const QString ellipsis(QChar(0x2026));
  // The longest end of the line that fits behind an ellipsis.
  int start = 1;
  while (start < line.size() && fm.horizontalAdvance(ellipsis + line.mid(start)) > width) ++start;
  const int mark = line.indexOf(QStringLiteral("???"));
  if (mark < 0 || mark >= start) return ellipsis + line.mid(start);
  // The mark would be cut away: the mark and a little of what leads to it take up to two thirds of
  // the width, what follows it the rest.
  int from = mark;
  while (from > 0 && fm.horizontalAdvance(ellipsis + line.mid(from - 1, mark + 3 - (from - 1))) <= width * 2 / 3)
    --from;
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
