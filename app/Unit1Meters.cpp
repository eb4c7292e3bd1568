// The main window's VU meters, their gain slide bar, the segment label and the dot clock.
#include "app/Unit1.h"

namespace {
TFont TimesFont(int height, TColor colour, TFontStyles style = TFontStyles()) {
  TFont f;
  f.Name = "Times New Roman";
  f.Height = height;
  f.Color = colour;
  f.Style = style;
  return f;
}
}  // namespace

void TForm1::BuildMeters(QWidget* p) {
  zSlideBar1 = new TzSlideBar(this, p);
  zSlideBar1->Name = "zSlideBar1";
  // The bar ends at 458 + 16 = 474, four pixels left of the left meter at 478; all three keep
  // their place against the right edge.
  zSlideBar1->SetBounds(458, 192, 16, 83);
  zSlideBar1->SetAnchors(akTop | akRight);
  zSlideBar1->SetThumbStyle(tsHorzHigh);
  // Gain runs from 1 to 200 and starts at 1, the slide bar's lowest value.
  zSlideBar1->SetMax(200);
  zSlideBar1->SetMin(1);
  zSlideBar1->SetValue(1);
  zSlideBar1->SetStepPerTick(20);
  zSlideBar1->OnChange = Bind(this, &TForm1::zSlideBar1Change);
  // OnChange was bound only after SetValue, so the handler is called once by hand to set the gain
  // hint for the starting value.
  zSlideBar1Change(zSlideBar1);

  struct MeterLook {
    TzcDinMeter** field;
    const char* name;
    int left;
    const char* caption;
    TColor numbers;
  };
  // Each meter is 83 wide, so the right one at 561 begins where the left one ends (478 + 83);
  // field is where the new meter is stored for the rest of the form.
  const MeterLook looks[] = {{&zcDinMeter1, "zcDinMeter1", 478, "Left", clNavy},
                             {&zcDinMeter2, "zcDinMeter2", 561, "Right", clMaroon}};
  for (const MeterLook& l : looks) {
    auto* m = new TzcDinMeter(this, p);
    m->Name = l.name;
    m->SetBounds(l.left, 192, 83, 83);
    m->SetAnchors(akTop | akRight);
    m->SetScaleType(st6);
    m->SetMin(-100);
    m->SetCaption1(l.caption);
    m->SetCaption1Font(TimesFont(-11, clBlack, TFontStyles(fsBold)));
    m->SetFont(TimesFont(-9, l.numbers));
    *l.field = m;
  }
  // Only the left meter gets these colours; the right keeps the meter's own.
  zcDinMeter1->SetNeedleColor(clBlue);
  zcDinMeter1->SetScaleColor(clRed);

  zSegmentLabel1 = new TzSegmentLabel(this, p);
  zSegmentLabel1->Name = "zSegmentLabel1";
  zSegmentLabel1->SetNumberOfChars(5);
  zSegmentLabel1->SetCaption(" ");
  zSegmentLabel1->SetBounds(121, 216, 95, 29);

  zcDotClock1 = new TzcDotClock(this, p);
  zcDotClock1->Name = "zcDotClock1";
  zcDotClock1->SetUseGap(false);
  zcDotClock1->SetFormat(zcc12HourAMPM);
  zcDotClock1->SetShowSeconds(true);
  zcDotClock1->SetLitColor(clAqua);
  zcDotClock1->SetUnLitColor(clMaroon);
  zcDotClock1->SetSize(0);
  // Under the meters: 275 = 192 + 83, starting at the left meter's 478.
  zcDotClock1->SetBounds(478, 275, 160, 20);
  zcDotClock1->SetAnchors(akTop | akRight);
}
