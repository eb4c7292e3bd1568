// The main window's meters, gain slide bar, segment label and dot clock: placed, set up and bound.
#include "app/Unit1.h"
#include "ScratchProgram.h"

#include <QTest>
#include <gtest/gtest.h>

TEST(MetersWindow, ControlsArePlacedAndBound) {
  ScratchProgram program;
  TForm1 f(nullptr);
  for (TzcDinMeter* m : {f.zcDinMeter1, f.zcDinMeter2}) {
    EXPECT_EQ(m->Width(), 83);
    EXPECT_EQ(m->Height(), 83);
    EXPECT_EQ(m->Min(), -100);
    EXPECT_EQ(m->Max(), 100);
    EXPECT_EQ(m->Value(), 0);
    EXPECT_EQ(m->ScaleType(), st6);
  }
  EXPECT_EQ(f.zcDinMeter1->Caption1(), "Left");
  EXPECT_EQ(f.zcDinMeter2->Caption1(), "Right");
  EXPECT_EQ(f.zcDinMeter1->NeedleColor(), clBlue);
  EXPECT_EQ(f.zcDinMeter1->ScaleColor(), clRed);

  EXPECT_EQ(f.zSlideBar1->Orientation(), orVertical);
  EXPECT_EQ(f.zSlideBar1->Min(), 1);
  EXPECT_EQ(f.zSlideBar1->Max(), 200);
  EXPECT_EQ(f.zSlideBar1->Value(), 1);
  EXPECT_EQ(f.zSlideBar1->StepPerTick(), 20);
  EXPECT_EQ(f.zSlideBar1->ThumbStyle(), tsHorzHigh);
  EXPECT_EQ(f.zSlideBar1->Hint(), "Meter Gain 1");
  WORD k = VK_PRIOR;
  f.zSlideBar1->KeyDown(k, 0);
  EXPECT_EQ(f.zSlideBar1->Value(), 20);
  EXPECT_EQ(f.zSlideBar1->Hint(), "Meter Gain 20");

  EXPECT_EQ(f.zSegmentLabel1->NumberOfChars(), 5);
  EXPECT_EQ(f.zSegmentLabel1->Width(), 95);
  EXPECT_EQ(f.zSegmentLabel1->Height(), 29);

  EXPECT_EQ(f.zcDotClock1->Format(), zcc12HourAMPM);
  EXPECT_TRUE(f.zcDotClock1->ShowSeconds());
  EXPECT_EQ(f.zcDotClock1->NumberOfChars(), 10);
  EXPECT_EQ(f.zcDotClock1->Width(), 160);
  EXPECT_EQ(f.zcDotClock1->Height(), 20);
  EXPECT_EQ(f.zcDotClock1->LitColor(), clAqua);
  EXPECT_EQ(f.zcDotClock1->UnLitColor(), clMaroon);
  AnsiString shown;
  for (int i = 0; i < 10; ++i) shown += AnsiString(std::string(1, char(f.zcDotClock1->Cell(i)->Char())));
  EXPECT_EQ(shown.SubString(3, 1), ":");
  EXPECT_TRUE(shown.SubString(9, 2) == "am" || shown.SubString(9, 2) == "pm") << shown.c_str();

  // Nothing overlaps: each control keeps its own rectangle on the top panel.
  std::vector<TControlBase*> placed = {f.zcDinMeter1, f.zcDinMeter2, f.zSlideBar1, f.zSegmentLabel1,
                                       f.zcDotClock1, f.vuon, f.Memo1, f.Edit3, f.zcButtonEdit2,
                                       f.zcSpinEdit1, f.zcColorComboBox1, f.randnos};
  for (std::size_t i = 0; i < placed.size(); ++i)
    for (std::size_t j = i + 1; j < placed.size(); ++j) {
      TRect a = placed[i]->BoundsRect(), b = placed[j]->BoundsRect();
      bool apart = a.Right <= b.Left || b.Right <= a.Left || a.Bottom <= b.Top || b.Bottom <= a.Top;
      EXPECT_TRUE(apart) << placed[i]->Name.c_str() << " and " << placed[j]->Name.c_str();
    }
}
