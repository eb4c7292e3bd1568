// Texts of the main window fit where the layout put them: the application draws in fonts of the
// layout's metrics, and the result label shows the part of a too-wide line around "???".
#include "SolverWindow.h"

#include "app/ResultLabel.h"
#include "app/WordSolver.h"
#include "platform/QtText.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QHeaderView>
#include <QHelpEvent>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QTreeView>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLineEdit>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <utility>
#include <vector>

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

// A shortened line never begins or ends inside a character of two UTF-16 units (an emoji in an
// over-long line, marked where the line's limit lies).
TEST(ElideAroundMark, CutsNoCharacterInTwo) {
  const QFontMetrics fm(QApplication::font());
  const QString face = QString::fromUtf8("\xF0\x9F\x98\x80");
  const QString lines[] = {face.repeated(30) + QStringLiteral("???") + face.repeated(5),
                           QStringLiteral("1+???") + face.repeated(40), face.repeated(40)};
  for (const QString& line : lines)
    for (int width = 20; width <= 200; ++width) {
      const QString shown = ElideAroundMark(line, fm, width);
      EXPECT_TRUE(QStringView(shown).isValidUtf16()) << width << " " << shown.toStdString();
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

// A line as long as the field takes (pasted by mistake) is marked where the calculator's limit lies
// and painted shortened around the mark at once; before, each paint of the label measured every end
// of the line in turn and held the window for minutes.
TEST_F(TextsFit, ResultLabelPaintsAFieldLongLineAtOnce) {
  std::string line = "1";
  while (line.size() < 30000) line += "+1";
  f->zcButtonEdit1->SetText(line.c_str());
  ASSERT_EQ(f->zcButtonEdit1->Text().Length(), static_cast<int>(line.size()));
  f->zcButtonEdit1ButtonClick(f->zcButtonEdit1);
  ASSERT_EQ(f->CalcState, 2);
  QElapsedTimer t;
  t.start();
  const QImage painted = f->z3DLabel2->grab().toImage();
  const QFontMetrics fm(f->z3DLabel2->Font().ToQFont());
  const int width = f->z3DLabel2->ClientWidth() - 2;
  const QString shown = ElideAroundMark(ToQText(f->z3DLabel2->Caption()).split(QChar('\n')).value(1), fm, width);
  EXPECT_LT(t.elapsed(), 10000);
  EXPECT_FALSE(painted.isNull());
  EXPECT_TRUE(shown.contains(QStringLiteral("???"))) << shown.toStdString();
  EXPECT_LE(fm.horizontalAdvance(shown), width);
}

// A field too narrow for its text shows the whole text as its tooltip; a text that fits has none.
TEST_F(TextsFit, ACutTextIsWholeInItsTooltip) {
  f->Show();
  auto tipOf = [](QWidget* w) {
    QToolTip::hideText();  // the tip goes a moment later
    QElapsedTimer t;
    t.start();
    while (QToolTip::isVisible() && t.elapsed() < 5000) QTest::qWait(20);
    QHelpEvent help(QEvent::ToolTip, QPoint(4, 4), w->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(w, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
  };
  const AnsiString local = "Local IP=127.0.0.1: localhost.localdomain, 127.0.0.1, 127.0.1.1";
  f->Edit3->SetText(local);
  EXPECT_EQ(tipOf(f->Edit3), ToQText(local));
  f->Edit3->SetText("Doing PCM ..");
  EXPECT_EQ(tipOf(f->Edit3), QString());
  f->zcColorComboBox1->SetColorName("Lightgoldenrodyellow");
  ASSERT_EQ(f->zcColorComboBox1->currentText(), QStringLiteral("Lightgoldenrodyellow"));
  EXPECT_EQ(tipOf(f->zcColorComboBox1), QStringLiteral("Lightgoldenrodyellow"));
  // The factoriser's label wraps its text; a factorisation of many factors (2^62 has 62) is taller
  // than the label, which cuts its end, the time taken with it.
  DialogScript dialogs;
  dialogs.answer(mrOk, "4611686018427387904");
  f->zGradBtn1Click(f->zGradBtn1);
  const AnsiString factors = f->z3DLabel1->Caption();
  ASSERT_EQ(factors.Pos("4611686018427387904 factorises as :-\r\n2 * 2 * "), 1) << factors.c_str();
  EXPECT_EQ(tipOf(f->z3DLabel1), ToQText(factors));
  dialogs.answer(mrOk, "12");
  f->zGradBtn1Click(f->zGradBtn1);
  EXPECT_EQ(tipOf(f->z3DLabel1), QString());
  // The result label shows a too-wide line shortened.
  f->zcButtonEdit1->SetText("12345678+2*(3/0)+99999999999");
  f->zcButtonEdit1ButtonClick(f->zcButtonEdit1);
  EXPECT_EQ(tipOf(f->z3DLabel2), ToQText(f->z3DLabel2->Caption()));
  f->zcButtonEdit1->SetText("1+2");
  f->zcButtonEdit1ButtonClick(f->zcButtonEdit1);
  EXPECT_EQ(tipOf(f->z3DLabel2), QString());
  QToolTip::hideText();
}

// The colour list drops down as wide as its longest entry with its colour sample in front.
TEST_F(TextsFit, ColourListDropsDownWideEnoughForEveryName) {
  f->Show();
  TzcColorComboBox* box = f->zcColorComboBox1;
  QComboBox* combo = box;
  combo->showPopup();
  const QFontMetrics fm(box->Font().ToQFont());  // the font the entries are drawn in
  int widest = 0;
  for (int i = 0; i < box->count(); ++i) widest = std::max(widest, fm.horizontalAdvance(box->itemText(i)));
  EXPECT_GE(box->view()->viewport()->width(), 2 * box->ItemHeight() + 4 + widest);
  combo->hidePopup();
}

// The file chooser's size, type and date columns are wide enough for what they show.
TEST_F(TextsFit, FileChooserColumnsShowTheirEntries) {
  dir.write("a-rather-long-file-name-for-the-list.mp3", std::string(5000, 'x'));
  dir.write("notes.txt", "x");
  f->OpenDialog->InitialDir = AnsiString(dir.path());
  std::vector<std::pair<int, int>> columns;  // shown width, width of the widest entry
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!d) return;
    auto* list = d->findChild<QTreeView*>(QStringLiteral("treeView"));
    QElapsedTimer t;
    t.start();
    while (list && list->model()->rowCount(list->rootIndex()) < 2 && t.elapsed() < 10000) QTest::qWait(20);
    QTest::qWait(50);
    for (int c = 1; list && c < list->header()->count(); ++c)
      columns.emplace_back(list->header()->sectionSize(c), static_cast<QAbstractItemView*>(list)->sizeHintForColumn(c));
    d->reject();
  });
  EXPECT_FALSE(f->OpenDialog->Execute());
  ASSERT_EQ(columns.size(), 3u);
  for (const auto& [shown, widest] : columns) EXPECT_GE(shown, widest);
}

}  // namespace
