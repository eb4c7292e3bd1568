// The main window's gradient buttons and its round copy button: their looks, and the copy button
// answering clicks on its shape, Tab, Space and its accelerator.
#include "app/Unit1.h"
#include "platform/gui/Beep.h"
#include "ScratchProgram.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

TColor At(const QImage& img, int x, int y) { return QRgbToTColor(img.pixel(x, y)); }
// Within a few bands of the colour.
bool Near(TColor a, TColor b) {
  auto d = [](unsigned x, unsigned y) { return x > y ? x - y : y - x; };
  return d(GetRValue(a), GetRValue(b)) <= 24 && d(GetGValue(a), GetGValue(b)) <= 24 && d(GetBValue(a), GetBValue(b)) <= 24;
}

struct MainButtons : ::testing::Test {
  ScratchProgram program;
  DialogScript dialogs;
  std::unique_ptr<TForm1> form;

  void SetUp() override {
    SetBeepHook([](unsigned) {});
    form = std::make_unique<TForm1>(nullptr);
    form->Show();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->zcButtonEdit1->SetText("1/4");
    form->zcButtonEdit1ButtonClick(form->zcButtonEdit1);
    Clipboard()->SetAsText("untouched");
  }
  void TearDown() override {
    form.reset();
    SetBeepHook(nullptr);
  }
  void Click(QWidget* w, QPoint p) { QTest::mouseClick(form->windowHandle(), Qt::LeftButton, {}, w->mapTo(form.get(), p)); }
};

TEST_F(MainButtons, GradientFacesRunBetweenTheirColours) {
  struct Face {
    TControlBase* button;
    TColor left, right;
  } faces[] = {{form->zGradBtn1, clBlue, clYellow}, {form->zGradBtn2, clOlive, clAqua}};
  for (const Face& f : faces) {
    const QImage img = static_cast<TCustomControl*>(f.button)->PaintToImage();
    const int mid = img.height() / 2;
    EXPECT_TRUE(Near(At(img, 2, mid), f.left)) << f.button->Name.c_str();
    EXPECT_TRUE(Near(At(img, img.width() - 3, mid), f.right)) << f.button->Name.c_str();
    EXPECT_EQ(At(img, 0, mid), clGray) << f.button->Name.c_str();  // the grey shadow edge
  }
  EXPECT_TRUE(form->zGradBtn2->MultipleLines());
  const QImage round = form->zcShapeGradBtn1->PaintToImage();
  EXPECT_TRUE(Near(At(round, 4, 14), clYellow));
  EXPECT_TRUE(Near(At(round, 61, 14), clAqua));
}

TEST_F(MainButtons, RoundCopyButtonCopiesOnlyOnItsShape) {
  TzcShapeGradBtn* b = form->zcShapeGradBtn1;
  EXPECT_EQ(b->Shape(), sbCircle);
  Click(b, QPoint(1, 1));  // inside the rectangle, off the ellipse
  EXPECT_EQ(Clipboard()->AsText(), "untouched");
  Click(b, QPoint(33, 14));
  EXPECT_EQ(Clipboard()->AsText(), "0.25");
  EXPECT_TRUE(form->zcButtonEdit1->Focused());  // the copy hands the focus back to the calculator field
}

TEST_F(MainButtons, RoundCopyButtonAnswersItsKeys) {
  TzcShapeGradBtn* b = form->zcShapeGradBtn1;
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(Clipboard()->AsText(), "0.25");
  Clipboard()->SetAsText("untouched");
  b->SetFocus();
  QElapsedTimer t;
  t.start();
  while (!b->Focused() && t.elapsed() < 3000) QTest::qWait(10);
  ASSERT_TRUE(b->Focused());
  QTest::keyClick(b, Qt::Key_Space);
  EXPECT_EQ(Clipboard()->AsText(), "0.25");
}

}  // namespace
