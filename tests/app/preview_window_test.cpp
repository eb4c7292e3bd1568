// The main window's font previewer and colour choice: the font list, the size field and the colour
// combo change the sample text and the result labels.
#include "app/Unit1.h"
#include "ScratchProgram.h"

#include <QElapsedTimer>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>

namespace {

void Start(TForm1& f) {
  f.Show();
  QElapsedTimer t;
  t.start();
  while (!f.Started && t.elapsed() < 5000) QTest::qWait(20);
  ASSERT_TRUE(f.Started);
}

TEST(Preview, FontListSizeAndColourChangeTheSampleAndLabels) {
  ScratchProgram program;
  TForm1 f(nullptr);
  // The stored settings of the five controls.
  EXPECT_EQ(f.zcSpinEdit1->Value(), 10);
  EXPECT_EQ(f.zcSpinEdit1->MinValue(), 1);
  EXPECT_EQ(f.zcSpinEdit1->MaxValue(), 900);
  EXPECT_EQ(f.zcMemo1->FrameStyle(), zcetFlatThickFrame);
  EXPECT_EQ(f.zcMemo1->FrameColor(), clMaroon);
  EXPECT_EQ(f.zcMemo1->ScrollBars(), ssBoth);
  EXPECT_FALSE(f.zcMemo1->WantTabs());
  EXPECT_EQ(f.zcComboBox1->count(), 5);
  EXPECT_EQ(f.zcComboBox1->DropDownCount(), 5);
  EXPECT_EQ(f.zcColorComboBox1->ColorValue(), 13499135u);
  Start(f);
  EXPECT_EQ(f.zcComboBox1->currentText(), QStringLiteral("Stream Socket"));
  ASSERT_GT(f.zcFontListBox1->count(), 0);
  // Start-up chose the preview font and applied the stored colour.
  EXPECT_FALSE(f.zcFontListBox1->FontName().IsEmpty());
  EXPECT_EQ(f.zcMemo1->Font().Name, f.zcFontListBox1->FontName());
  EXPECT_EQ(f.z3DLabel1->Color(), 13499135u);
  EXPECT_EQ(f.zcDinMeter2->Color(), 13499135u);

  // A font chosen in the list becomes the font of both memos; the selection stays.
  f.zcMemo1->SetSelStart(3);
  f.zcMemo1->SetSelLength(4);
  QImage before = f.zcMemo1->viewport()->grab().toImage();
  f.zcFontListBox1->SetFontName("DejaVu Serif");
  ASSERT_EQ(f.zcFontListBox1->FontName(), "DejaVu Serif");
  EXPECT_EQ(f.zcMemo1->Font().Name, "DejaVu Serif");
  EXPECT_EQ(f.Memo1->Font().Name, "DejaVu Serif");
  EXPECT_EQ(f.zcMemo1->SelStart(), 3);
  EXPECT_EQ(f.zcMemo1->SelLength(), 4);
  QImage serif = f.zcMemo1->viewport()->grab().toImage();
  EXPECT_NE(before, serif);

  // The size field sets the point size; an empty field changes nothing.
  f.zcSpinEdit1->SetValue(20);
  EXPECT_EQ(f.zcMemo1->Font().Size(), 20);
  EXPECT_EQ(f.Memo1->Font().Size(), 20);
  f.zcSpinEdit1->SetText("");
  EXPECT_EQ(f.zcMemo1->Font().Size(), 20);
  EXPECT_NE(f.zcMemo1->viewport()->grab().toImage(), serif);

  // The colour combo colours the meters and the result labels.
  f.zcColorComboBox1->SetColorName("Red");
  for (TControlBase* c : std::initializer_list<TControlBase*>{f.zcDinMeter1, f.zcDinMeter2, f.z3DLabel1, f.z3DLabel2})
    EXPECT_EQ(c->Color(), clRed) << c->Name.c_str();
  QImage label = f.z3DLabel2->grab().toImage();
  EXPECT_EQ(QRgbToTColor(label.pixel(label.width() - 6, label.height() - 6)), clRed);
}

// A font or size chosen while the sample text is scrolled to a later part keeps that part in view in
// both memos, with the caret where it was; before, each choice scrolled the text back to the caret.
TEST(Preview, FontAndSizeChangesKeepTheTextWhereItWasScrolled) {
  ScratchProgram program;
  TForm1 f(nullptr);
  Start(f);
  for (int i = 0; i < 80; ++i) f.Memo1->Lines()->Add("result line " + AnsiString(i));
  for (TMemo* m : {static_cast<TMemo*>(f.zcMemo1), f.Memo1}) {
    m->SetSelStart(0);
    m->verticalScrollBar()->setValue(30);
  }
  f.zcMemo1->horizontalScrollBar()->setValue(20);
  const std::function<void()> changes[] = {[&] { f.zcFontListBox1->SetFontName("DejaVu Serif"); },
                                           [&] { f.zcSpinEdit1->SetValue(12); }};
  for (const auto& change : changes) {
    change();
    QTest::qWait(20);
    for (TMemo* m : {static_cast<TMemo*>(f.zcMemo1), f.Memo1}) {
      EXPECT_EQ(m->verticalScrollBar()->value(), 30) << m->Name.c_str();
      EXPECT_EQ(m->SelStart(), 0);
      EXPECT_EQ(m->SelLength(), 0);
    }
    EXPECT_EQ(f.zcMemo1->horizontalScrollBar()->value(), 20);
  }
  EXPECT_EQ(f.zcMemo1->Font().Name, "DejaVu Serif");
  EXPECT_EQ(f.Memo1->Font().Size(), 12);
}

// A font change also makes the list box's own font the one that the application's lists and file
// lists draw their entries in (the desktop's icon font).
TEST(Preview, FontChangeGivesTheListsTheListBoxFont) {
  ScratchProgram program;
  TForm1 f(nullptr);
  Start(f);
  TFont own = f.zcFontListBox1->Font();
  own.Name = "Times New Roman";
  own.Height = -15;
  f.zcFontListBox1->SetFont(own);
  f.zcFontListBox1->SetFontName("DejaVu Serif");
  EXPECT_EQ(Screen->IconFont().Height, -15);
  QListWidget list;  // a list with no font of its own
  list.ensurePolished();
  EXPECT_EQ(list.font().family(), own.ToQFont().family());
  EXPECT_EQ(list.font().pixelSize(), 15);
  QApplication::setFont(QApplication::font(), "QAbstractItemView");
}

}  // namespace
