// The framed combo box.
#include "controls/FramedComboBox.h"

#include "controls/FramedEdit.h"

#include <QAbstractItemView>
#include <QFontMetrics>
#include <QLineEdit>
#include <QPainter>

// Rows 0 to 3 are black from x = y to x = 6 - y, that is 7, 5, 3 and 1 pixels, a downward
// triangle; built once on first use.
const TBitmap& ComboArrowGlyph() {
  static const TBitmap glyph = [] {
    TBitmap b(7, 4);
    b.Canvas()->Brush().Color = clWhite;
    b.Canvas()->FillRect(Rect(0, 0, 7, 4));
    for (int y = 0; y < 4; ++y)
      for (int x = y; x < 7 - y; ++x) b.Canvas()->SetPixel(x, y, clBlack);
    return b;
  }();
  return glyph;
}

TzcCustomComboBox::TzcCustomComboBox(TComponent* Owner, QWidget* Parent) : TComboBox(Owner, Parent) {
  setFrame(false);
  setAttribute(Qt::WA_Hover, true);
  // A 21-pixel height is set before the button is sized from it: the button is inset 2 pixels and
  // 21 - 4 = 17 tall until UpdateLayout resizes the control.
  resize(width(), 21);
  button_ = new TzNWBitColBtn(this, this);
  const int bw = TzcButtonEdit::ScrollBarWidth();
  button_->SetBounds(width() - bw - 2, 2, bw, height() - 4);
  button_->SetColor(clBtnFace);
  button_->SetGlyph(&ComboArrowGlyph());
  button_->SetAutoBackColor(true);
  // Centres the 7-pixel arrow in the button: a 16-pixel button gives (16 - 7) / 2 = 4 with integer
  // division.
  button_->SetGlyphMargin(static_cast<unsigned>((bw - ComboArrowGlyph().Width()) / 2));
  button_->setCursor(Qt::ArrowCursor);
  button_->OnClick = [this](TObject* s) { DropButtonClick(s); };
  itemHeight_ = FontTextHeight() + 3;
  UpdateLayout();
}

TzcCustomComboBox::~TzcCustomComboBox() {
  delete button_;
  // Cleared so that any later PaintFrame or PlaceButton call, both of which test button_, skips
  // the button.
  button_ = nullptr;
}

void TzcCustomComboBox::DropButtonClick(TObject*) {
  if (isEnabled()) showPopup();
}

void TzcCustomComboBox::SetItemHeight(int h) {
  // Clamped to at least 1; only an owner-drawn view reads itemHeight_ through its delegate, so
  // only then are its items laid out again.
  itemHeight_ = std::max(1, h);
  if (ownerDraw_) view()->doItemsLayout();
  UpdateLayout();
}

void TzcCustomComboBox::SetStyle(TComboBoxStyle s) {
  TComboBox::SetStyle(s);
  // The line edit present after the style change is made frameless, so the painted frame is the
  // only border.
  if (QLineEdit* le = lineEdit()) le->setFrame(false);
  UpdateLayout();
  PaintFrame();
}

void TzcCustomComboBox::SetOwnerDraw(bool v) {
  if (v == ownerDraw_) return;
  ownerDraw_ = v;
  if (v) {
    // The delegate reads height, font and colour through these lambdas on each use, so it is
    // installed once when owner drawing is turned on.
    setItemDelegate(new TzcOwnerDrawDelegate(
        this, [this] { return itemHeight_; }, [this]() -> const TFont& { return Font(); },
        [this] { return Color(); },
        [this](int i, TCanvas* c, TRect r, TOwnerDrawState st) { DrawItem(i, c, r, st); }));
  }
  UpdateLayout();
  update();
}

void TzcCustomComboBox::SetColor(TColor c) {
  TComboBox::SetColor(c);
  PaintFrame();
}

bool TzcCustomComboBox::Active() const {
  // While text is edited the focus sits in the embedded line edit, so its focus counts as the
  // control's.
  return mouseInside_ || hasFocus() || (lineEdit() && lineEdit()->hasFocus());
}

void TzcCustomComboBox::PaintFrame() {
  if (button_) button_->SetFlat(buttonFlat_);
  update();
  if (button_) button_->update();
}

int TzcCustomComboBox::FontTextHeight() const {
  QFontMetrics fm(font());
  return fm.ascent() + fm.descent();
}

void TzcCustomComboBox::UpdateLayout() {
  // inLayout_ keeps a nested call during the height change from laying out again; the height is
  // the text or item height plus 8, room for the frame above and below.
  if (inLayout_ || !button_) return;
  inLayout_ = true;
  if (!ownerDraw_) SetHeight(FontTextHeight() + 8);
  else SetHeight(itemHeight_ + 8);  // the selected item is shown inside the 3-pixel frame
  PlaceButton();
  inLayout_ = false;
}

void TzcCustomComboBox::PlaceButton() {
  if (!button_) return;
  const int bw = button_->Width();
  const int h = std::max(1, height() - 4);
  // In the csSimple style the button is moved twice its height above the control, out of sight.
  // The line edit fills the inside of the frame, less the button width and 1 more pixel.
  button_->SetBounds(width() - bw - 2, Style() == csSimple ? -2 * h : 2, bw, h);
  if (QLineEdit* le = lineEdit())
    le->setGeometry(zcFrameBorder, zcFrameBorder, std::max(0, width() - 2 * zcFrameBorder - bw - 1),
                    std::max(0, height() - 2 * zcFrameBorder));
  PaintFrame();
}

void TzcCustomComboBox::SetBounds(int l, int t, int w, int h) {
  TComboBox::SetBounds(l, t, w, h);
  PlaceButton();
}

void TzcCustomComboBox::resizeEvent(QResizeEvent* e) {
  TComboBox::resizeEvent(e);
  PlaceButton();
}

void TzcCustomComboBox::showEvent(QShowEvent* e) {
  TComboBox::showEvent(e);
  PlaceButton();
}

void TzcCustomComboBox::changeEvent(QEvent* e) {
  TComboBox::changeEvent(e);
  if (e->type() == QEvent::FontChange) UpdateLayout();
}

void TzcCustomComboBox::paintEvent(QPaintEvent* e) {
  // Owner drawn: the background is filled with the control colour, or clWindow for clDefault, then
  // the current item is drawn through DrawItem inside the frame left of the button; with no
  // current item only the background shows.
  if (ownerDraw_) {
    QPainter p(this);
    const QColor back = TColorToQColor(Color() == clDefault ? clWindow : Color());
    p.fillRect(rect(), back);
    const int bw = button_ ? button_->Width() : 0;
    QRect item(zcFrameBorder, zcFrameBorder, width() - 2 * zcFrameBorder - bw - 1, height() - 2 * zcFrameBorder);
    if (currentIndex() >= 0) {
      TOwnerDrawState st = odComboBoxEdit;
      if (hasFocus()) st |= odSelected | odFocused;
      PaintOwnerDrawItem(&p, item, currentIndex(), st, Font(), Color(),
                         [this](int i, TCanvas* c, TRect r, TOwnerDrawState s) { DrawItem(i, c, r, s); });
    }
  } else {
    TComboBox::paintEvent(e);
  }
  // Drawn last in both branches so the frame lies over everything painted before it.
  DrawFrameOn(this, Color(), QRegion());
}

QImage TzcCustomComboBox::PaintToImage() {
  // At least 1 x 1 and filled white first, so any part the control leaves unpainted comes out
  // white.
  QImage img(std::max(1, width()), std::max(1, height()), QImage::Format_RGB32);
  img.fill(Qt::white);
  render(&img);
  return img;
}

void TzcCustomComboBox::focusInEvent(QFocusEvent* e) {
  TComboBox::focusInEvent(e);
  PaintFrame();
}

void TzcCustomComboBox::focusOutEvent(QFocusEvent* e) {
  TComboBox::focusOutEvent(e);
  PaintFrame();
}

void TzcCustomComboBox::enterEvent(QEnterEvent* e) {
  TComboBox::enterEvent(e);
  MouseEnter();
}

void TzcCustomComboBox::leaveEvent(QEvent* e) {
  TComboBox::leaveEvent(e);
  MouseLeave();
}
