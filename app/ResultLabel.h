// TResultLabel, the calculator's result label (a too-wide line shown around "???"), and TFactorLabel.
#pragma once

#include "controls/Mystd.h"

#include <QString>

class QFontMetrics;

// Shortens line to at most width pixels with an ellipsis at the left, so its end stays visible; when
// the line holds "???" and that would be cut away, the part around the mark is shown instead (an
// ellipsis on both sides). A line that fits is returned as it is.
QString ElideAroundMark(const QString& line, const QFontMetrics& fm, int width);

// A 3D label whose caption is kept whole (it is read back and copied), while each line too wide for
// the label is painted shortened by ElideAroundMark; the tooltip then shows the caption whole.
class TResultLabel : public Tz3DLabel {
public:
  using Tz3DLabel::Tz3DLabel;
  QString CutText() override;

protected:
  AnsiString PaintedCaption() override;
};

// The factoriser's word-wrapped 3D label: a factorisation of many factors is taller than the label,
// and the tooltip then shows it whole.
class TFactorLabel : public Tz3DLabel {
public:
  using Tz3DLabel::Tz3DLabel;
  QString CutText() override;
};
