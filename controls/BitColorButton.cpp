// The window-less colour button and the bit-image colour button.
#include "controls/BitColorButton.h"

#include "platform/QtText.h"

#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>
#include <QPointer>

#include <algorithm>

namespace {

// Right and middle map to their own values; every other Qt button maps to mbLeft.
TMouseButton ButtonOf(Qt::MouseButton b) {
  return b == Qt::RightButton ? mbRight : b == Qt::MiddleButton ? mbMiddle : mbLeft;
}

}  // namespace

// ---- TzNWColorBtn ----

TzNWColorBtn::TzNWColorBtn(TComponent* Owner, QWidget* Parent) : TCustomControl(Owner, Parent) {
  clickFromMouse_ = false;  // the button reports its clicks itself
  // The button never takes focus. Mouse tracking delivers moves without a pressed button, which
  // lets MouseMove notice the cursor entering.
  setFocusPolicy(Qt::NoFocus);
  setMouseTracking(true);
  resize(89, 33);
}

void TzNWColorBtn::SetLeftOffSet(int v) {
  if (v != leftOffSet_) { leftOffSet_ = v; update(); }
}
void TzNWColorBtn::SetTopOffSet(int v) {
  if (v != topOffSet_) { topOffSet_ = v; update(); }
}
// Unlike most setters, this repaints even when the value is unchanged.
void TzNWColorBtn::SetGlassValue(TzGlassValue v) { glassValue_ = v; update(); }
void TzNWColorBtn::SetTransparent(bool v) {
  if (v == transparent_) return;
  transparent_ = v;
  // The inside state is cleared first so that the refresh below starts from a known state.
  mouseInside_ = false;
  RefreshMouseInside();
  update();
}
void TzNWColorBtn::SetFlat(bool v) {
  if (v == flat_) return;
  flat_ = v;
  RefreshMouseInside();
  update();
}
void TzNWColorBtn::SetMovement(bool v) {
  if (v == movement_) return;
  movement_ = v;
  RefreshMouseInside();
  update();
}
void TzNWColorBtn::SetFrame(bool v) {
  if (v == frame_) return;
  frame_ = v;
  RefreshMouseInside();
  update();
}
void TzNWColorBtn::SetAlignment(TAlignment v) {
  if (v != alignment_) { alignment_ = v; update(); }
}
void TzNWColorBtn::SetHighLightColor(TColor v) {
  if (v != highLightColor_) { highLightColor_ = v; update(); }
}
void TzNWColorBtn::SetShadowColor(TColor v) {
  if (v != shadowColor_) { shadowColor_ = v; update(); }
}
void TzNWColorBtn::SetMultipleLines(bool v) { multipleLines_ = v; update(); }
void TzNWColorBtn::SetWordWrap(bool v) { wordWrap_ = v; update(); }
void TzNWColorBtn::SetHorzAlign(zbHorzAlign v) { horzAlign_ = v; update(); }
void TzNWColorBtn::SetColor(TColor c) {
  TCustomControl::SetColor(c);
  update();
}
void TzNWColorBtn::SetCaption(const AnsiString& c) {
  TControlBase::SetCaption(c);
  // The button never has the focus: its caption's accelerator is its way in from the keyboard.
  UpdateAcceleratorShortcut(this, accel_, c, [this] {
    if (isEnabled() && isVisible()) Click();
  });
  update();
}

void TzNWColorBtn::RefreshMouseInside() {
  // A disabled button leaves its state untouched. The state is first set to the opposite of where
  // the cursor is, so the handler called next sees a change. For a flat button with the cursor
  // over it: the state is set to false, then MouseEnter sets it to true and repaints. Each call
  // also fires OnMouseEnter or OnMouseLeave.
  if (!isEnabled()) return;
  bool over = isVisible() && rect().contains(mapFromGlobal(QCursor::pos()));
  mouseInside_ = !over;
  if (mouseInside_) MouseLeave();
  else MouseEnter();
}

void TzNWColorBtn::MouseEnter() {
  // Only flat buttons track the inside state here. repaint() draws the edge at once.
  if (flat_ && !mouseInside_ && isEnabled()) {
    mouseInside_ = true;
    repaint();
  }
  if (OnMouseEnter) OnMouseEnter(this);
}

void TzNWColorBtn::MouseLeave() {
  // While the button is held, a flat button keeps its inside state, so its edge stays visible
  // during a drag.
  if (flat_ && !mousePressed_) {
    mouseInside_ = false;
    update();
  }
  if (OnMouseLeave) OnMouseLeave(this);
}

void TzNWColorBtn::MouseDown(TMouseButton button, int x, int y) {
  if (button != mbLeft || !isEnabled()) return;
  // Only a left press inside the client area arms the button. Both down_ (drawn sunken) and
  // mousePressed_ (held) are set.
  if (x >= 0 && x < width() && y >= 0 && y <= height()) {
    if (!down_) {
      mouseInside_ = true;
      down_ = true;
      update();
    }
    mousePressed_ = true;
  }
}

void TzNWColorBtn::MouseMove(int x, int y) {
  // While the button is not marked inside, each move re-checks the cursor.
  if (!mouseInside_) RefreshMouseInside();
  if (mousePressed_) {
    bool inside = x >= 0 && x < width() && y >= 0 && y <= height();
    // While held, down_ follows the pointer: dragging out raises the button and dragging back
    // presses it again.
    if (inside != down_) {
      down_ = inside;
      update();
    }
  }
}

void TzNWColorBtn::MouseUp(TMouseButton button, int x, int y) {
  // A transparent button repaints at once rather than waiting for a scheduled update.
  if (mousePressed_) {
    down_ = false;
    mousePressed_ = false;
    if (transparent_) repaint();
    else update();
  }
  RefreshMouseInside();
}

void TzNWColorBtn::Click() {
  // The pressed state is cleared and a repaint requested before the click handler runs. A button
  // reached through its accelerator is therefore never left drawn down.
  RefreshMouseInside();
  down_ = false;
  mousePressed_ = false;
  if (transparent_) update();
  else repaint();
  TControlBase::Click();
}

// The application object fires OnMouseDown, OnMouseUp and OnMouseMove around these.
void TzNWColorBtn::mousePressEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseDown(ButtonOf(e->button()), p.x(), p.y());
}

void TzNWColorBtn::mouseReleaseEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  // A click needs a left release inside the button while it is held. Click already clears the held
  // state, so MouseUp afterwards only refreshes the inside state.
  if (e->button() == Qt::LeftButton && mousePressed_ && rect().contains(p)) {
    // If the handler deletes the button, QPointer becomes null. Without this check, MouseUp would
    // run on a freed object.
    QPointer<QWidget> alive(this);
    Click();
    if (!alive) return;  // the click handler freed the button
  }
  MouseUp(ButtonOf(e->button()), p.x(), p.y());
}

void TzNWColorBtn::mouseMoveEvent(QMouseEvent* e) {
  QPoint p = e->position().toPoint();
  MouseMove(p.x(), p.y());
}

void TzNWColorBtn::enterEvent(QEnterEvent* e) {
  TCustomControl::enterEvent(e);
  MouseEnter();
}

void TzNWColorBtn::leaveEvent(QEvent* e) {
  TCustomControl::leaveEvent(e);
  MouseLeave();
}

void TzNWColorBtn::changeEvent(QEvent* e) {
  TCustomControl::changeEvent(e);
  if (e->type() == QEvent::EnabledChange) {
    // Enabling or disabling re-evaluates the hover state, because disabled buttons skip tracking.
    RefreshMouseInside();
    update();
  } else if (e->type() == QEvent::FontChange || e->type() == QEvent::PaletteChange) {
    update();
  }
}

void TzNWColorBtn::PaintFace(TCanvas* c) {
  const int W = width(), H = height(), W1 = W - 1, H1 = H - 1;
  if (transparent_) {
    // The parent's own pixels under the button (without its other children).
    if (QWidget* parent = parentWidget()) {
      // The image is pre-filled with the parent's window colour, and only the button's own area is
      // rendered into it.
      QImage under(W, H, QImage::Format_RGB32);
      under.fill(parent->palette().color(QPalette::Window));
      parent->render(&under, QPoint(), QRegion(geometry()), QWidget::DrawWindowBackground);
      c->Draw(0, 0, under);
    }
  }
  // clDefault paints as clWindow.
  c->Brush().Color = Color() == clDefault ? clWindow : Color();
  c->Brush().Style = bsSolid;
  c->Pen().Width = 1;
  c->Pen().Style = psSolid;
  if (!transparent_) {
    c->FillRect(ClientRect());
  } else if (glassValue_ > 0) {
    QImage grey(W, H, QImage::Format_RGB32);
    grey.fill(QColor(glassValue_, glassValue_, glassValue_));
    // The source-paint mode ORs the grey into each channel. For example, glass 64 turns (10, 200,
    // 30) into (74, 200, 94).
    c->BitBlt(0, 0, W, H, &grey, 0, 0, cmSrcPaint);
  }
  // The edge is always drawn for non-flat buttons. Flat buttons draw it only while hovered and
  // enabled, or while held or down. The edge is drawn sunken when down_ is set.
  if (frame_ && (!flat_ || (mouseInside_ && isEnabled()) || mousePressed_ || down_)) {
    DrawButtonEdge(c, W1, H1, 0, shadowColor_, highLightColor_, down_);
  }
}

TRect TzNWColorBtn::CaptionRect() const {
  // For example, an 89 x 33 button with offsets of 5 gives (5, 5, 84, 28), and a press with
  // movement gives (6, 6, 85, 29).
  TRect r = Rect(leftOffSet_, topOffSet_, width() - leftOffSet_, height() - topOffSet_);
  if (isEnabled() && down_ && movement_) {
    r.Left += 1; r.Top += 1; r.Right += 1; r.Bottom += 1;
  }
  return r;
}

void TzNWColorBtn::PaintCaption(TCanvas* c, TRect r) {
  DrawButtonCaption(c, Caption(), r, TzCaptionFormat{alignment_, multipleLines_, wordWrap_, horzAlign_}, isEnabled());
}

void TzNWColorBtn::Paint() {
  TCanvas* c = Canvas();
  PaintFace(c);
  PaintCaption(c, CaptionRect());
  // OnPaint runs last, so the handler draws over the face and caption.
  if (OnPaint) OnPaint(this);
}

// ---- TzNWBitColBtn ----

TzNWBitColBtn::TzNWBitColBtn(TComponent* Owner, QWidget* Parent)
    : TzNWColorBtn(Owner, Parent), glyph_(new TBitmap()) {}

// The button owns the glyph bitmap created in its constructor.
TzNWBitColBtn::~TzNWBitColBtn() { delete glyph_; }

void TzNWBitColBtn::SetGlyphMargin(unsigned v) { glyphMargin_ = v; BuildGlyphImages(); }
void TzNWBitColBtn::SetAutoBackColor(bool v) { autoBackColor_ = v; BuildGlyphImages(); }
void TzNWBitColBtn::SetTextOnTop(bool v) { textOnTop_ = v; BuildGlyphImages(); }
void TzNWBitColBtn::SetNumGlyphs(tBitNumber n) {
  // Values outside the range are pulled into 1..4, then the images are rebuilt.
  numGlyphs_ = std::clamp(n, 1, 4);
  BuildGlyphImages();
}
void TzNWBitColBtn::SetGlyph(const TBitmap* b) {
  if (b) glyph_->Assign(b);
  else glyph_->SetSize(0, 0);
  BuildGlyphImages();
}
void TzNWBitColBtn::SetTransparentColor(TColor c) {
  transparentColor_ = c;
  // Auto mode is switched off so that the next rebuild keeps the chosen colour.
  autoBackColor_ = false;
  BuildGlyphImages();
}
void TzNWBitColBtn::SetBitmapWhere(tBitWhere w) { bitmapWhere_ = w; update(); }
void TzNWBitColBtn::SetColor(TColor c) {
  TzNWColorBtn::SetColor(c);
  // The disabled image of a one-cell glyph is filled with the face colour, so it must be rebuilt.
  BuildGlyphImages();
}

void TzNWBitColBtn::BuildGlyphImages() {
  if (!glyph_->Empty()) {
    const QImage& g = glyph_->Image();
    // Cells have equal widths taken from the whole width; leftover columns are unused. For
    // example, 100 pixels in 3 cells gives 33-pixel cells.
    const int w = g.width() / numGlyphs_, h = g.height();
    auto cell = [&](int k) { return g.copy(k * w, 0, w, h).convertToFormat(QImage::Format_RGB32); };
    if (numGlyphs_ == 1) {
      images_[gsNormal] = images_[gsPressed] = images_[gsMouseOver] = cell(0);
      // Disabled: the glyph's black pixels (the one-bit mask taken against black) embossed on the
      // button's colour, in the highlight colour one pixel down and right, then in the shadow colour
      // in place; pixels of any other colour leave the face plain.
      const QImage& src = images_[gsNormal];
      QImage dis(w, h, QImage::Format_RGB32);
      dis.fill(TColorToQColor(Color() == clDefault ? clWindow : Color()));
      const uint32_t hi = TColorToQRgb(ColorToRGB(clBtnHighlight));
      const uint32_t sh = TColorToQRgb(ColorToRGB(clBtnShadow));
      auto set = [&](int x, int y) { return (src.pixel(x, y) & 0xFFFFFFu) == 0; };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (set(x, y) && x + 1 < w && y + 1 < h) dis.setPixel(x + 1, y + 1, hi);
      // This pass runs second, so where both colours fall on one pixel, the shadow wins.
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (set(x, y)) dis.setPixel(x, y, sh);
      images_[gsDisabled] = dis;
    } else if (numGlyphs_ == 2) {
      images_[gsNormal] = images_[gsPressed] = images_[gsMouseOver] = cell(0);
      images_[gsDisabled] = cell(1);
    } else {
      images_[gsNormal] = cell(0);
      images_[gsDisabled] = cell(1);
      images_[gsPressed] = cell(2);
      // With three cells there is no mouse-over cell: the normal image serves.
      images_[gsMouseOver] = numGlyphs_ == 4 ? cell(3) : cell(0);
    }
  } else {
    for (QImage& i : images_) i = QImage();
  }
  if (autoBackColor_ && !images_[gsNormal].isNull())
    transparentColor_ = QRgbToTColor(images_[gsNormal].pixel(0, images_[gsNormal].height() - 1));
  update();
}

TzNWBitColBtn::TGlyphState TzNWBitColBtn::CurrentState() const {
  // Down is checked first, before enabled and hover.
  if (Down()) return gsPressed;
  if (isEnabled()) return MouseInside() ? gsMouseOver : gsNormal;
  return gsDisabled;
}

void TzNWBitColBtn::Paint() {
  TCanvas* c = Canvas();
  PaintFace(c);
  const int W1 = width() - 1, H1 = height() - 1;
  const QImage& normal = images_[gsNormal];
  // Layout uses the normal image's size for every state.
  const int gw = normal.isNull() ? 0 : normal.width();
  const int gh = normal.isNull() ? 0 : normal.height();
  const int margin = static_cast<int>(glyphMargin_);
  TRect r = CaptionRect();
  // Unless TextOnTop is set, the caption loses the glyph's width plus the margin on the glyph's
  // side. With TextOnTop, text and glyph overlap.
  if (!textOnTop_) {
    if (bitmapWhere_ == z_BWRight) r.Right -= gw + margin;
    else r.Left += gw + margin;
  }
  const bool moved = Down() && Movement();
  int x = bitmapWhere_ == z_BWRight ? W1 - gw - margin : margin;
  if (isEnabled() && moved) x += 1;
  // This centres the glyph vertically. For example, height 33 and a glyph 16 high give y = (32 -
  // 16) / 2 + 1 = 9.
  int y = (H1 - gh) / 2 + 1;
  if (moved) y += 1;
  const QImage& img = images_[CurrentState()];
  if (!img.isNull()) c->DrawTransparent(x, y, img, transparentColor_);
  PaintCaption(c, r);
  if (OnPaint) OnPaint(this);
}
