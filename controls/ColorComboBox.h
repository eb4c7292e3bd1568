// TzcColorComboBox: the owner-drawn colour picker (standard, named, vendor, system and the owner's colours).
#pragma once

#include "controls/FontListBox.h"
#include "controls/FramedComboBox.h"

#include <functional>

enum TzcColorM { zcmColors, zcmNames, zcmStdColors, zcmExtraColors, zcmBrantelColor, zcmSysColors, zcmOtherColors };
using TczColorMode = TzcSet<TzcColorM, uint8_t>;

// Asked for owner colour number UserColNum; leaving AddThisCol True adds (ColName, ColColor) and asks again.
using TzcOtherColors =
    std::function<void(TObject* Sender, int UserColNum, AnsiString& ColName, TColor& ColColor, bool& AddThisCol)>;

// A named colour of the tables.
struct TzcNamedColor {
  const char* Name;
  TColor Value;
};
// The tables: 16 standard, 122 extra, 1 vendor and 25 system colours.
const std::vector<TzcNamedColor>& StandardColors();
const std::vector<TzcNamedColor>& ExtraColors();
const std::vector<TzcNamedColor>& VendorColors();
const std::vector<TzcNamedColor>& SystemColors();

class TzcColorComboBox : public TzcCustomComboBox {
public:
  TzcColorComboBox(TComponent* Owner, QWidget* Parent);

  // The selected colour (0 when nothing is selected). Setting it selects the first entry of that
  // very value and reports the change; an unlisted value selects nothing and reports nothing.
  TColor ColorValue() const;
  void SetColorValue(TColor v);
  AnsiString ColorName() const;
  void SetColorName(const AnsiString& name);
  TczColorMode ColorOptions() const { return options_; }
  void SetColorOptions(TczColorMode o);
  TColor ItemColor(int i) const;
  // The name of entry i as it was given (the shown text is its UTF-8 reading).
  AnsiString ItemName(int i) const;

  TNotifyEvent OnChange;  // its own: fires when the chosen colour changes
  TzcOtherColors OnUserColor;

  virtual void FillColors();
  virtual int ItemHeightFromFont();
  // Builds the list again and selects the chosen colour again (as a new window would).
  virtual void RecreateList();
  void DrawItem(int index, TCanvas* c, TRect r, TOwnerDrawState state) override;
  // What DrawItem draws: the colour sample, then the name.
  int ItemWidth(int index) override;
  void Click() override;
  // Called once the control's stored properties are all set.
  void Loaded();

protected:
  void changeEvent(QEvent* e) override;

private:
  void Append(const char* name, TColor v);
  void Append(const AnsiString& name, TColor v);
  TColor selected_ = 0;
  TczColorMode options_;
};
