// Texts of the main window fit where the layout put them: the application draws in fonts of the
// layout's metrics, and the result label shows the part of a too-wide line around "???".
#include "SolverWindow.h"

#include "app/ResultLabel.h"
#include "app/WordSolver.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

namespace {

using TextsFit = SolverWindow;

int TextWidth(QWidget* w, const AnsiString& text) { return QFontMetrics(w->font()).horizontalAdvance(ToQText(text)); }

TEST_F(TextsFit, ApplicationFontHasTheLayoutsMetrics) {
  EXPECT_EQ(QFontInfo(QApplication::font()).family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(QApplication::font().pixelSize(), 11);  // 8 points at 96 pixels per inch
  // The layout's named fonts are drawn in metric-compatible faces.
  for (const char* name : {"MS Sans Serif", "Arial", "Tahoma"})
    EXPECT_EQ(QFontInfo(QFont(QString::fromLatin1(name))).family(), QStringLiteral("Liberation Sans")) << name;
  EXPECT_EQ(QFontInfo(QFont(QStringLiteral("Times New Roman"))).family(), QStringLiteral("Liberation Serif"));
}

TEST_F(TextsFit, FieldAndButtonTextsFit) {
  // The progress field's first text of a scan over a 104,334-word list, inside the field's frame.
  QStyleOptionFrame opt;
  opt.initFrom(f->Edit3);
  const int frame = f->Edit3->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, f->Edit3);
  const int room = f->Edit3->width() - 2 * frame - 4;  // the line edit's own margins
  EXPECT_LE(TextWidth(f->Edit3, WordProgressText(0, 104'334)), room);
  struct Case { TControlBase* c; const char* text; };
  const Case cases[] = {{f->zGradBtn1, "Factorise"}, {f->zGradBtn2, "Connect and Talk"}, {f->Button1, "Get File"},
                        {f->Button2, "IP/Host"}, {f->ipinfobtn, "IP"}, {f->pngbtn, "Trace"},
                        {f->z3DLabel2, "Result is :-"}};
  for (const Case& k : cases) EXPECT_LE(TextWidth(k.c->Widget(), k.text), k.c->Width() - 6) << k.text;
  EXPECT_LE(TextWidth(f->CheckBox1, "Autoscan"), f->CheckBox1->Width() - 20);  // beside the box
}

TEST(ElideAroundMark, KeepsTheMarkInView) {
  const QFontMetrics fm(QApplication::font());
  const int width = 130;
  const QString ellipsis(QChar(0x2026));
  struct Case { const char* line; bool leftCut, rightCut; };
  const Case cases[] = {
      {"1+2*(3/0???)", false, false},                                // fits: kept as it is
      {"12345678+2*(3/0???)+99999999999", true, false},              // the end is shown
      {"1+2*(3/0???)+99999999999999999999999+1", false, true},       // the start is shown
      {"11111111111111+2*(3/0???)+22222222222222222222+1", true, true},  // around the mark
      {"123456789012345678901234567890123456789", true, false},      // no mark: the end is shown
  };
  for (const Case& c : cases) {
    const QString line = QString::fromLatin1(c.line);
    const QString shown = ElideAroundMark(line, fm, width);
    SCOPED_TRACE(c.line);
    EXPECT_LE(fm.horizontalAdvance(shown), width);
    EXPECT_EQ(shown.startsWith(ellipsis), c.leftCut) << shown.toStdString();
    EXPECT_EQ(shown.endsWith(ellipsis), c.rightCut) << shown.toStdString();
    if (line.contains(QStringLiteral("???"))) EXPECT_TRUE(shown.contains(QStringLiteral("???"))) << shown.toStdString();
    if (!c.leftCut && !c.rightCut) EXPECT_EQ(shown, line);
  }
}

TEST_F(TextsFit, ResultLabelKeepsItsWholeCaption) {
  f->zcButtonEdit1->SetText("12345678+2*(3/0)+99999999999");
  f->zcButtonEdit1ButtonClick(f->zcButtonEdit1);
  // The caption is whole (it is copied into the memo); only the painting is shortened.
  EXPECT_EQ(f->z3DLabel2->Caption(), AnsiString("Result is :-\r\n12345678+2*(3/0???)+99999999999"));
  f->z3DLabel2Click(f->z3DLabel2);
  EXPECT_EQ(f->Memo1->Lines()->Strings(f->Memo1->Lines()->Count() - 1),
            AnsiString("12345678+2*(3/0)+99999999999=12345678+2*(3/0???)+99999999999"));
}

}  // namespace
