// The colour combo box.
#include "controls/ColorComboBox.h"

#include "platform/QtText.h"

#include <QFontMetrics>
#include <QPointer>

TzcColorComboBox::TzcColorComboBox(TComponent* Owner, QWidget* Parent) : TzcCustomComboBox(Owner, Parent) {
  options_ = TczColorMode(zcmColors) << zcmNames << zcmStdColors << zcmExtraColors << zcmSysColors;
  SetFrameStyle(zcetNormal);
  SetButtonFlat(false);
  SetStyle(csDropDownList);
  SetOwnerDraw(true);
  SetItemHeight(ItemHeightFromFont());
  // A choice the user makes in the list is the click.
  QObject::connect(this, qOverload<int>(&QComboBox::activated), [this](int) { Notify([this] { Click(); }); });
  FillColors();
  SetColorValue(selected_);
}

void TzcColorComboBox::Loaded() {
  FillColors();
  SetColorValue(selected_);
}

void TzcColorComboBox::RecreateList() {
  FillColors();
  SetColorValue(selected_);
}

namespace {
// The name as the owner gave it, kept beside the item when its bytes are not UTF-8 text.
constexpr int kNameBytesRole = Qt::UserRole + 8;
}  // namespace

void TzcColorComboBox::Append(const AnsiString& name, TColor v) {
  const QString shown = ToQ(name);
  addItem(shown, QVariant::fromValue(static_cast<qulonglong>(v)));
  if (FromQ(shown) != name) setItemData(count() - 1, QByteArray(name.data(), name.Length()), kNameBytesRole);
}

AnsiString TzcColorComboBox::ItemName(int i) const {
  const QVariant given = itemData(i, kNameBytesRole);
  if (given.typeId() != QMetaType::QByteArray) return FromQ(itemText(i));
  const QByteArray bytes = given.toByteArray();
  return AnsiString(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
void TzcColorComboBox::Append(const char* name, TColor v) { Append(AnsiString(name), v); }

TColor TzcColorComboBox::ItemColor(int i) const {
  if (i < 0 || i >= count()) return 0;
  return static_cast<TColor>(itemData(i).toULongLong());
}

void TzcColorComboBox::FillColors() {
  clear();
  TczColorMode o = options_;
  if (!o.Contains(zcmStdColors) && !o.Contains(zcmExtraColors) && !o.Contains(zcmBrantelColor) &&
      !o.Contains(zcmSysColors) && !o.Contains(zcmOtherColors))
    o << zcmStdColors;
  if (!o.Contains(zcmColors) && !o.Contains(zcmNames)) o << zcmColors;
  options_ = o;
  const std::pair<TzcColorM, const std::vector<TzcNamedColor>*> tables[] = {{zcmStdColors, &StandardColors()},
                                                                            {zcmExtraColors, &ExtraColors()},
                                                                            {zcmBrantelColor, &VendorColors()},
                                                                            {zcmSysColors, &SystemColors()}};
  for (auto [opt, table] : tables)
    if (o.Contains(opt))
      for (const TzcNamedColor& c : *table) Append(c.Name, c.Value);
  if (o.Contains(zcmOtherColors) && OnUserColor) {
    // The owner is asked until it adds nothing; a handler that never stops is cut off at a bound
    // no real colour list reaches, so the control cannot hang the program.
    constexpr int kMaxOwnerColors = 65536;
    for (int n = 0; n < kMaxOwnerColors; ++n) {
      AnsiString name = "-User-";
      TColor col = 0;
      bool add = true;
      OnUserColor(this, n, name, col, add);
      if (!add) break;
      Append(name, col);  // listed whatever the value: the sample shows what it resolves to
    }
  }
}

TColor TzcColorComboBox::ColorValue() const {
  if (count() == 0 || currentIndex() < 0) return 0;
  return selected_;
}

void TzcColorComboBox::SetColorValue(TColor v) {
  setCurrentIndex(-1);
  selected_ = 0;
  int found = -1;
  // Matched by value: a system colour finds only its own entry, a plain colour only a plain one,
  // whatever they look like on screen.
  for (int i = 0; i < count() && found < 0; ++i)
    if (ItemColor(i) == v) found = i;
  if (found >= 0) {
    selected_ = v;
    setCurrentIndex(found);
  }
  update();
  if (found >= 0 && OnChange) OnChange(this);  // last: the handler may free the combo
}

AnsiString TzcColorComboBox::ColorName() const {
  if (currentIndex() < 0) return AnsiString();
  return ItemName(currentIndex());
}

void TzcColorComboBox::SetColorName(const AnsiString& name) {
  if (count() == 0) {
    setCurrentIndex(-1);
  } else {
    const QString want = ToQ(name).toUpper();
    int found = -1;
    // A name kept as bytes matches in any case of its ASCII letters, the others in any letter case.
    for (int i = 0; i < count() && found < 0; ++i)
      if (itemData(i, kNameBytesRole).isValid() ? ItemName(i).UpperCase() == name.UpperCase()
                                                : itemText(i).toUpper() == want)
        found = i;
    setCurrentIndex(found);
  }
  if (currentIndex() < 0) {
    SetColorValue(0);
  } else {
    selected_ = ItemColor(currentIndex());
    if (OnChange) OnChange(this);
  }
}

void TzcColorComboBox::SetColorOptions(TczColorMode o) {
  if (o == options_) return;
  options_ = o;
  FillColors();
  update();
  SetColorValue(selected_);  // last: its OnChange may free the combo
}

void TzcColorComboBox::Click() {
  const int i = currentIndex();
  if (i >= 0 && ItemColor(i) != selected_) {
    selected_ = ItemColor(i);
    QPointer<QWidget> alive(this);
    if (OnChange) OnChange(this);
    if (!alive) return;  // the handler freed the combo
  }
  TzcCustomComboBox::Click();
}

int TzcColorComboBox::ItemHeightFromFont() {
  QFontMetrics fm(Font().ToQFont());
  return std::max(fm.ascent() + fm.descent() + 3, 9);
}

void TzcColorComboBox::changeEvent(QEvent* e) {
  TzcCustomComboBox::changeEvent(e);
  if (e->type() == QEvent::FontChange) {
    SetItemHeight(ItemHeightFromFont());
    RecreateList();
  }
}

int TzcColorComboBox::ItemWidth(int index) {
  const bool colours = options_.Contains(zcmColors), names = options_.Contains(zcmNames);
  if (!names) return 3 * ItemHeight();
  const int before = colours ? 2 * ItemHeight() + 4 : 4;
  return before + QFontMetrics(Font().ToQFont()).horizontalAdvance(itemText(index)) + 4;
}

void TzcColorComboBox::DrawItem(int index, TCanvas* c, TRect r, TOwnerDrawState) {
  const bool colours = options_.Contains(zcmColors), names = options_.Contains(zcmNames);
  TRect s = Rect(r.Left + 1, r.Top + 1, 0, r.Bottom - 1);
  s.Right = (colours && names) ? s.Left + 2 * ItemHeight() : r.Right - 2;
  const TColor back = c->Brush().Color;
  c->Brush().Style = bsSolid;
  c->FillRect(r);
  const TColor col = ItemColor(index);
  if (colours) {
    c->Pen().Color = c->Font().Color;
    c->Rectangle(s);
    c->Brush().Color = col;
    c->FillRect(Rect(s.Left + 1, s.Top + 1, s.Right - 1, s.Bottom - 1));
  }
  if (names) {
    if (colours) {
      r.Left += 2 * ItemHeight() + 4;
    } else {
      c->Font().Color = col;  // the name in its own colour
      r.Left += 4;
    }
    c->Brush().Color = back;
    c->Brush().Style = bsClear;
    c->DrawText(AnsiString(itemText(index).toUtf8().toStdString()), r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    c->Brush().Style = bsSolid;
  }
}
