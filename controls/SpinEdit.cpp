// The spin button pair and the spin edit.
#include "controls/SpinEdit.h"

#include "platform/gui/Beep.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>
#include <climits>

// ---- TzcSpinBtn ----

TzcSpinBtn::TzcSpinBtn(TComponent* Owner, QWidget* Parent) : TGraphicControl(Owner, Parent) {
  clickFromMouse_ = false;  // the button reports its clicks itself
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  // The timer has no owner and is deleted in the destructor. It starts disabled and is only
  // enabled by MouseDown; SetSpinSpeed replaces the 250 ms interval.
  timer_ = new TTimer(nullptr);
  timer_->SetInterval(250);
  timer_->SetEnabled(false);
  timer_->OnTimer = [this](TObject*) { TimerTick(); };
  // At the default size of 16 × 21, Geometry gives half 10, up 10, down 11, arrow 3 and arrowTop
  // 3.
  SetBounds(0, 0, 16, 21);
}

TzcSpinBtn::~TzcSpinBtn() {
  // The timer goes first: no tick can reach a button that is being destroyed.
  delete timer_;
  timer_ = nullptr;
}

void TzcSpinBtn::SetFrame(bool v) {
  if (v != frame_) { frame_ = v; update(); }
}
void TzcSpinBtn::SetFlat(bool v) {
  if (v != flat_) { flat_ = v; update(); }
}
void TzcSpinBtn::SetWaitRepeat(TzcSpinWaitRepeat v) {
  // WaitRepeat is the number of timer ticks to wait before repeating, kept within 0..10. Changing
  // it restarts the wait.
  v = std::clamp(v, 0, 10);
  if (v != waitRepeat_) { waitRepeat_ = v; counter_ = 0; }
}
void TzcSpinBtn::SetSpinSpeed(TzcSpinSpeed v) {
  // The speed becomes the timer interval in milliseconds, kept within 50..2500.
  v = std::clamp(v, 50, 2500);
  if (v != spinSpeed_) { spinSpeed_ = v; timer_->SetInterval(v); }
}
void TzcSpinBtn::SetHighLightColor(TColor v) {
  if (v != highLightColor_) { highLightColor_ = v; update(); }
}
void TzcSpinBtn::SetShadowColor(TColor v) {
  if (v != shadowColor_) { shadowColor_ = v; update(); }
}
void TzcSpinBtn::SetColor(TColor c) {
  TGraphicControl::SetColor(c);
  update();
}

void TzcSpinBtn::SetBounds(int l, int t, int w, int h) {
  // The size is held at no less than 7 × 8.
  TGraphicControl::SetBounds(l, t, std::max(w, 7), std::max(h, 8));
  Geometry();
}

void TzcSpinBtn::Geometry() {
  const int H = Height(), W = Width();
  half_ = H / 2;
  upHeight_ = half_;
  downHeight_ = H - half_;
  // The arrow's half-width grows with the height up to 4, then shrinks until the arrow plus an
  // 8-pixel margin fits the width. At 7 × 8 it reaches −1, and Paint then draws no arrow.
  arrow_ = half_ > 5 ? std::min(half_ - 6, 4) : 0;
  while (2 * arrow_ + 8 >= W) --arrow_;
  arrowTop_ = (half_ - arrow_) / 2;
  update();
}

void TzcSpinBtn::Paint() {
  TCanvas* c = Canvas();
  const int W = Width(), H = Height(), half = half_, a = arrow_, t = arrowTop_;
  // clDefault is painted as clWindow.
  c->Brush().Color = Color() == clDefault ? clWindow : Color();
  c->Brush().Style = bsSolid;
  c->FillRect(Rect(0, 0, W, H));
  const TColor glyph = isEnabled() ? glyphColor_ : glyphDisableColor_;
  const TColor face = ColorToRGB(glyph);
  // A flat button shows its bevel only while hovered or pressed; with the frame off, no bevel is
  // drawn.
  const bool bevel = frame_ && (!flat_ || hover_ || upPressed_ || downPressed_);
  auto line = [&](std::initializer_list<TPoint> pts, TColor col) {
    c->Pen().Color = col;
    c->Pen().Style = psSolid;
    c->Pen().Width = 1;
    std::vector<TPoint> v(pts);
    c->Polyline(v);
  };
  // A pressed half shifts its arrow one pixel right and down. Row k of the arrow is 2k + 1 pixels
  // wide, so the up arrow's tip is at the top and the down arrow's tip is at the bottom.
  const int p = upPressed_ ? 1 : 0;
  for (int k = 0; k <= a; ++k)
    for (int x = W / 2 + p - k; x <= W / 2 + p + k; ++x) c->SetPixel(x, t + k + p - 1, face);
  if (bevel) {
    line({Point(0, half - 1), Point(0, 0), Point(W - 1, 0)}, shadowColor_);
    line({Point(W - 2, 1), Point(W - 2, half - 2), Point(0, half - 2)}, shadowColor_);
    // A pressed half swaps the highlight and black edges so it looks sunken.
    line({Point(1, half - 1), Point(1, 1), Point(W - 1, 1)}, upPressed_ ? clBlack : highLightColor_);
    line({Point(W - 1, 0), Point(W - 1, half - 1), Point(0, half - 1)}, upPressed_ ? highLightColor_ : clBlack);
  }
  const int q = downPressed_ ? 1 : 0;
  for (int k = a; k >= 0; --k)
    for (int x = W / 2 + q - k; x <= W / 2 + q + k; ++x) c->SetPixel(x, H - (t + k - q) - 1, face);
  if (bevel) {
    line({Point(0, H - 1), Point(0, half), Point(W - 1, half)}, shadowColor_);
    line({Point(W - 2, half + 1), Point(W - 2, H - 2), Point(0, H - 2)}, shadowColor_);
    line({Point(1, H - 1), Point(1, half + 1), Point(W - 1, half + 1)}, downPressed_ ? clBlack : highLightColor_);
    line({Point(W - 1, half), Point(W - 1, H - 1), Point(0, H - 1)}, downPressed_ ? highLightColor_ : clBlack);
  }
  // OnPaint runs last, so its handler can draw over the button.
  if (OnPaint) OnPaint(this);
}

void TzcSpinBtn::Click() {
  // Each handler may free the button.
  QPointer<QWidget> alive(this);
  TGraphicControl::Click();
  if (!alive) return;
  // The half that is still shown as pressed decides which click handler runs.
  if (upPressed_ && OnUpClick) OnUpClick(this);
  if (alive && downPressed_ && OnDownClick) OnDownClick(this);
}

void TzcSpinBtn::MouseDown(TMouseButton button, int x, int y) {
  // Only an enabled left press within the width counts. Rows 0..half_ belong to the up half and
  // half_ + 1..Height to the down half. Pressing a half that is already pressed does not restart
  // the repeat wait.
  if (button != mbLeft || !isEnabled() || x < 0 || x >= Width()) return;
  if (y >= 0 && y <= half_) {
    if (!upPressed_) {
      counter_ = 0;
      upPressed_ = trackUp_ = true;
      downPressed_ = trackDown_ = false;
      update();
    }
  } else if (y >= half_ + 1 && y <= Height()) {
    if (!downPressed_) {
      counter_ = 0;
      downPressed_ = trackDown_ = true;
      upPressed_ = trackUp_ = false;
      update();
    }
  } else {
    return;
  }
  // The repeat timer starts for a press on either half.
  pressing_ = true;
  timer_->SetEnabled(true);
}

void TzcSpinBtn::MouseMove(int x, int y) {
  if (!pressing_) return;
  const bool inX = x >= 0 && x < Width();
  // trackUp_ and trackDown_ remember the half where the press began. Leaving that half unpresses
  // it and returning presses it again; the other half never becomes pressed during the same drag.
  if (trackUp_) {
    bool in = inX && y >= 0 && y <= half_;
    if (in != upPressed_ || downPressed_) { upPressed_ = in; downPressed_ = false; update(); }
  } else if (trackDown_) {
    bool in = inX && y >= half_ + 1 && y <= Height();
    if (in != downPressed_ || upPressed_) { downPressed_ = in; upPressed_ = false; update(); }
  }
}

void TzcSpinBtn::Release() {
  counter_ = 0;
  timer_->SetEnabled(false);
  // Repaints only if something was shown as pressed.
  const bool was = upPressed_ || downPressed_ || pressing_;
  upPressed_ = downPressed_ = pressing_ = trackUp_ = trackDown_ = false;
  if (was) update();
}

void TzcSpinBtn::MouseUp(TMouseButton, int, int) {
  if (pressing_ || timer_->Enabled()) Release();
}

void TzcSpinBtn::TimerTick() {
  if (!isEnabled() || !useRepeat_) return;
  // Example: with WaitRepeat 2 and 250 ms, ticks 1 to 3 only count, the 4th tick at 1 s clicks,
  // and each later tick clicks while the half stays pressed.
  if (counter_ <= waitRepeat_) {
    ++counter_;
  } else if ((upPressed_ || downPressed_) && pressing_) {
    Click();
  }
}

void TzcSpinBtn::mousePressEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  if (OnMouseDown)
    OnMouseDown(this, e->button() == Qt::LeftButton ? mbLeft : e->button() == Qt::RightButton ? mbRight : mbMiddle,
                ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
  // MouseDown ignores anything other than the left button, so mapping the rest to mbRight has no
  // effect there.
  MouseDown(e->button() == Qt::LeftButton ? mbLeft : mbRight, p.x(), p.y());
}

void TzcSpinBtn::mouseReleaseEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  // The release inside the control is a click; it comes before the release handling.
  if (e->button() == Qt::LeftButton && pressing_ && rect().contains(p)) {
    QPointer<QWidget> alive(this);
    Click();
    if (!alive) return;  // the click handler freed the button
  }
  // OnMouseUp receives any button other than the left as mbRight.
  if (OnMouseUp)
    OnMouseUp(this, e->button() == Qt::LeftButton ? mbLeft : mbRight, ShiftStateOf(e->modifiers(), e->buttons()),
              p.x(), p.y());
  if (e->button() == Qt::LeftButton) MouseUp(mbLeft, p.x(), p.y());
}

void TzcSpinBtn::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseMove(p.x(), p.y());
  if (OnMouseMove) OnMouseMove(this, ShiftStateOf(e->modifiers(), e->buttons()), p.x(), p.y());
}

void TzcSpinBtn::enterEvent(QEnterEvent* e) {
  TGraphicControl::enterEvent(e);
  hover_ = true;
  update();
}

void TzcSpinBtn::leaveEvent(QEvent* e) {
  TGraphicControl::leaveEvent(e);
  hover_ = false;
  update();
}

void TzcSpinBtn::changeEvent(QEvent* e) {
  TGraphicControl::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    if (!isEnabled()) Release();  // a disabled button repeats nothing
    update();
  } else if (e->type() == QEvent::PaletteChange) {
    update();
  }
}

void TzcSpinBtn::hideEvent(QHideEvent* e) {
  TGraphicControl::hideEvent(e);
  Release();  // a hidden button cannot be released by the mouse any more
}

// ---- TzcCustomSpinEdit ----

TzcCustomSpinEdit::TzcCustomSpinEdit(TComponent* Owner, QWidget* Parent) : TzcCustomEdit(Owner, Parent) {
  // The button is owned and parented by the edit. The destructor deletes it and nulls button_, so
  // PaintFrame, UpdateLayout and resizeEvent skip it from then on.
  button_ = new TzcSpinBtn(this, this);
  const int bw = TzcButtonEdit::ScrollBarWidth() + 4;
  // UpdateLayout at the end of the constructor replaces these bounds.
  button_->SetBounds(Width() - bw - 6 + zcFrameBorder, zcFrameBorder, bw, Height() - 6);
  button_->SetColor(clBtnFace);
  button_->setCursor(Qt::ArrowCursor);
  button_->SetFlat(true);
  // The button's clicks go to the virtual UpClick and DownClick.
  button_->OnUpClick = [this](TObject* s) { UpClick(s); };
  button_->OnDownClick = [this](TObject* s) { DownClick(s); };
  UpdateLayout();
}

TzcCustomSpinEdit::~TzcCustomSpinEdit() {
  delete button_;
  button_ = nullptr;
}

void TzcCustomSpinEdit::PaintFrame() {
  // buttonFlat_ is passed on to the button before each frame is painted.
  if (button_) button_->SetFlat(buttonFlat_);
  TzcCustomEdit::PaintFrame();
}

void TzcCustomSpinEdit::UpdateLayout() {
  // inLayout_ blocks re-entry, since SetHeight and the button's resize can lead back here through
  // SetBounds or resizeEvent.
  if (!button_ || inLayout_) return;
  inLayout_ = true;
  const int bw = TzcButtonEdit::ScrollBarWidth();
  // The height follows the font, whatever height was requested.
  SetHeight(FontTextHeight() + 9);
  // Keeps the text clear of the button, which is bw pixels wide, plus 3 pixels.
  SetTextArea(bw + 3);
  // The client area starts inside the 3-pixel border.
  button_->SetBounds(Width() - bw - 6 + zcFrameBorder, zcFrameBorder, bw, Height() - 6);
  inLayout_ = false;
  PaintFrame();
}

void TzcCustomSpinEdit::SetBounds(int l, int t, int w, int h) {
  TzcCustomEdit::SetBounds(l, t, w, h);
  UpdateLayout();  // a hidden widget gets its resize event only when shown
}

void TzcCustomSpinEdit::resizeEvent(QResizeEvent* e) {
  TzcCustomEdit::resizeEvent(e);
  // Lays out again only when the button no longer sits at the right edge for the current width.
  if (button_ && button_->Left() != Width() - button_->Width() - 6 + zcFrameBorder) UpdateLayout();
}

void TzcCustomSpinEdit::KeyDown(WORD& Key, TShiftState Shift) {
  // The arrow keys step the value, and the key still passes to the base handler afterwards.
  if (Key == VK_UP || Key == VK_DOWN) {
    QPointer<QWidget> alive(this);
    if (Key == VK_UP) UpClick(this);
    else DownClick(this);
    if (!alive) return;  // a handler of the new value freed the edit
  }
  TzcCustomEdit::KeyDown(Key, Shift);
}

void TzcCustomSpinEdit::KeyPress(TKeyChar& Key) {
  if (!IsValidChar(Key)) {
    // A rejected character beeps and becomes 0, so the base handler never sees it.
    Key = 0;
    MessageBeep(0);
  }
  if (Key != 0) TzcCustomEdit::KeyPress(Key);
}

// ---- TzcSpinEdit ----

TzcSpinEdit::TzcSpinEdit(TComponent* Owner, QWidget* Parent) : TzcCustomSpinEdit(Owner, Parent) {
  SetText("0");
  increment_ = 1;
  editorEnabled_ = true;
}

namespace {
// A decimal integer with an optional sign after leading blanks; false when the text is not one.
bool ParseInt(const AnsiString& text, int& out) {
  const std::string& s = text.str();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // An empty string, all blanks, or a lone sign is not a number.
  if (i >= s.size()) return false;
  long long v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
    // Stops as soon as the magnitude passes INT_MAX + 1, so v cannot overflow and "-2147483648"
    // still parses.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (neg) v = -v;
  // Rejects a positive "2147483648", which passed the loop's bound.
  if (v < INT_MIN || v > INT_MAX) return false;
  out = static_cast<int>(v);
  return true;
}
}  // namespace

int TzcSpinEdit::Value() const {
  int v;
  // Text that is not a number reads as MinValue.
  return ParseInt(Text(), v) ? v : minValue_;
}

int TzcSpinEdit::CheckValue(long long v) const {
  // Below MinValue first, then above MaxValue: limits set the wrong way round still give one of them.
  if (maxValue_ != minValue_) v = v < minValue_ ? minValue_ : v > maxValue_ ? maxValue_ : v;
  // The final clamp keeps Value() ± Increment within int range when the limits are off. Example:
  // INT_MAX + 1 gives INT_MAX.
  return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

void TzcSpinEdit::SetValue(int v) { SetText(AnsiString(std::to_string(CheckValue(v)))); }

void TzcSpinEdit::SetEditorEnabled(bool v) {
  editorEnabled_ = v;
  // Drops are accepted only while the editor is enabled.
  setAcceptDrops(v);
}

void TzcSpinEdit::UpClick(TObject*) {
  if (ReadOnly()) MessageBeep(0);
  else SetValue(CheckValue(static_cast<long long>(Value()) + increment_));
}

void TzcSpinEdit::DownClick(TObject*) {
  if (ReadOnly()) MessageBeep(0);
  else SetValue(CheckValue(static_cast<long long>(Value()) - increment_));
}

bool TzcSpinEdit::IsValidChar(TKeyChar Key) {
  // Control characters other than Enter (13) pass, along with '-' and the digits. '+' cannot be
  // typed even though ParseInt accepts it.
  bool ok = (Key < 32 && Key != 13) || Key == '-' || (Key >= '0' && Key <= '9');
  // With the editor disabled, backspace and every printable character are refused; other control
  // characters still pass.
  if (!editorEnabled_ && (Key == 8 || Key >= 32)) ok = false;
  return ok;
}

void TzcSpinEdit::CorrectText() {
  // Rewrites the text in its clamped, plain form. Examples: "007" becomes "7", and "abc" becomes
  // MinValue.
  const AnsiString shown = AnsiString(std::to_string(CheckValue(Value())));
  if (Text() != shown) SetText(shown);
}

namespace {
// The focus left with the window (another window became active) or for the field's own menu, and
// comes back the same way: the field itself was neither left nor entered.
bool WindowOrMenuOnly(const QFocusEvent* e) {
  return e->reason() == Qt::ActiveWindowFocusReason || e->reason() == Qt::PopupFocusReason;
}
}  // namespace

void TzcSpinEdit::focusInEvent(QFocusEvent* e) {
  TzcCustomSpinEdit::focusInEvent(e);
  // Selects everything on entry, except when the focus comes back with the window or menu, or a
  // held left button is placing the cursor.
  if (AutoSelect && !WindowOrMenuOnly(e) && !(QApplication::mouseButtons() & Qt::LeftButton)) selectAll();
}

void TzcSpinEdit::focusOutEvent(QFocusEvent* e) {
  TzcCustomSpinEdit::focusOutEvent(e);
  // The text is corrected only when focus really leaves the field.
  if (!WindowOrMenuOnly(e)) CorrectText();
}

void TzcSpinEdit::keyPressEvent(QKeyEvent* e) {
  // When MayPaste refuses, paste and cut shortcuts are swallowed; accept() keeps the key from
  // going further.
  if ((e->matches(QKeySequence::Paste) || e->matches(QKeySequence::Cut)) && !MayPaste()) {
    e->accept();
    return;
  }
  TzcCustomSpinEdit::keyPressEvent(e);
}

void TzcSpinEdit::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::MiddleButton && !MayPaste()) {  // the X11 selection paste
    e->accept();
    return;
  }
  TzcCustomSpinEdit::mousePressEvent(e);
}

namespace {
// Whether `a` is the line edit menu's item `name` ("edit-paste") with the text `text` ("&Paste"): not
// every Qt names the items, and the text may be followed by the item's shortcut after a tab.
bool IsMenuItem(const QAction* a, QLatin1String name, const char* text) {
  return a->objectName() == name || a->text().section(QLatin1Char('\t'), 0, 0) == QLineEdit::tr(text);
}
}  // namespace

void TzcSpinEdit::contextMenuEvent(QContextMenuEvent* e) {
  // The menu is deleted when this method returns, after exec has closed it.
  std::unique_ptr<QMenu> menu(createStandardContextMenu());
  for (QAction* a : menu->actions())
    if (IsMenuItem(a, QLatin1String("edit-paste"), "&Paste") || IsMenuItem(a, QLatin1String("edit-cut"), "Cu&t"))
      a->setEnabled(a->isEnabled() && MayPaste());
  menu->exec(e->globalPos());
}
