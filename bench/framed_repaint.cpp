// A full repaint of the main window with its framed controls (median of 200 offscreen repaints),
// beside the same window built from plain Qt widgets of the same kinds and sizes.
#include "app/Unit1.h"
#include "core/Startup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The framed controls and their plain copies, for timing them apart from the rest of the window.
std::vector<std::pair<QWidget*, QWidget*>> framedPairs;

// A plain widget of the same kind as `w` with its geometry and content; controls are copied whole
// (their own inner parts are not), containers get their children copied.
QWidget* PlainCopy(QWidget* w, QWidget* parent) {
  QWidget* c = nullptr;
  bool container = false;
  if (auto* s = dynamic_cast<TzcSpinEdit*>(w)) {
    auto* b = new QSpinBox(parent);
    b->setRange(s->MinValue(), s->MaxValue());
    b->setValue(s->Value());
    c = b;
  } else if (auto* m = qobject_cast<QPlainTextEdit*>(w)) {
    auto* p = new QPlainTextEdit(parent);
    p->setPlainText(m->toPlainText());
    p->setLineWrapMode(m->lineWrapMode());
    p->setVerticalScrollBarPolicy(m->verticalScrollBarPolicy());
    p->setHorizontalScrollBarPolicy(m->horizontalScrollBarPolicy());
    c = p;
  } else if (auto* l = qobject_cast<QListWidget*>(w)) {
    auto* p = new QListWidget(parent);
    for (int i = 0; i < l->count(); ++i) p->addItem(l->item(i)->text());
    p->setCurrentRow(l->currentRow());
    c = p;
  } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
    auto* p = new QComboBox(parent);
    for (int i = 0; i < cb->count(); ++i) p->addItem(cb->itemText(i));
    p->setEditable(cb->isEditable());
    p->setCurrentIndex(cb->currentIndex());
    c = p;
  } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
    c = new QLineEdit(e->text(), parent);
  } else if (auto* k = qobject_cast<QCheckBox*>(w)) {
    c = new QCheckBox(k->text(), parent);
  } else if (auto* b = qobject_cast<QPushButton*>(w)) {
    c = new QPushButton(b->text(), parent);
  } else if (auto* lb = qobject_cast<QLabel*>(w)) {
    c = new QLabel(lb->text(), parent);
  } else if (auto* tc = dynamic_cast<TControlBase*>(w)) {
    auto* lb2 = new QLabel(QString::fromUtf8(tc->Caption().c_str()), parent);  // custom painted: a label
    lb2->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    c = lb2;
    container = qobject_cast<QFrame*>(w) != nullptr;
  } else {
    c = new QWidget(parent);
    container = true;
  }
  if (dynamic_cast<TzcFramed*>(w)) framedPairs.emplace_back(w, c);
  c->setGeometry(w->geometry());
  c->setFont(w->font());
  c->setVisible(w->isVisibleTo(w->parentWidget()));
  if (container)
    for (QObject* o : w->children())
      if (auto* cw = qobject_cast<QWidget*>(o); cw && !cw->isWindow()) PlainCopy(cw, c);
  return c;
}

double MedianRepaint(QWidget* w, int runs) {
  std::vector<double> t;
  QImage target(w->size(), QImage::Format_RGB32);
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    w->render(&target);
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Median time to repaint the framed controls (first) or their plain copies, one after the other.
double MedianControls(bool framed, int runs) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) {
    auto t0 = Clock::now();
    for (auto& [f, p] : framedPairs) {
      QWidget* w = framed ? f : p;
      QImage target(w->size(), QImage::Format_RGB32);
      w->render(&target);
    }
    t.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

int CountLeaves(QWidget* w) {
  int n = 0;
  for (QObject* o : w->children())
    if (auto* cw = qobject_cast<QWidget*>(o); cw && !cw->isWindow()) n += 1 + CountLeaves(cw);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  TApplication app(argc, argv);
  UtilityLibraryInit();
  TForm1 form(nullptr);
  form.Show();
  QCoreApplication::processEvents();
  QWidget plain;
  plain.resize(form.size());
  for (QObject* o : form.children())
    if (auto* cw = qobject_cast<QWidget*>(o); cw && !cw->isWindow()) PlainCopy(cw, &plain);
  plain.show();
  QCoreApplication::processEvents();
  MedianRepaint(&form, 10);  // warm both up (fonts, glyph caches)
  MedianRepaint(&plain, 10);
  const double framed = MedianRepaint(&form, runs), ref = MedianRepaint(&plain, runs);
  std::printf("framed_repaint: %dx%d window, median of %d full repaints offscreen\n", form.width(), form.height(), runs);
  std::printf("  main window with the framed controls  %8.3f ms  (%d widgets)\n", framed, CountLeaves(&form));
  std::printf("  same window of plain Qt widgets       %8.3f ms  (%d widgets)\n", ref, CountLeaves(&plain));
  std::printf("  ratio %.2fx: %s\n", framed / ref, framed <= 1.5 * ref ? "within 1.5x" : "ABOVE 1.5x");
  const double fc = MedianControls(true, runs), pc = MedianControls(false, runs);
  std::printf("  the %zu framed controls alone %8.3f ms, their plain counterparts %8.3f ms: ratio %.2fx (%s)\n",
              framedPairs.size(), fc, pc, fc / pc, fc <= 1.5 * pc ? "within 1.5x" : "ABOVE 1.5x");
  form.Closing = true;
  return 0;
}
