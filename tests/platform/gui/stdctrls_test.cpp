// Standard controls: memo lines edited in place, item lists, alignment of panels, timers.
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

#include "FreeingHandler.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <functional>
#include <string>
#include <vector>
#include <gtest/gtest.h>

TEST(MemoLinesTest, AddInsertDeleteKeepLinesAndText) {
  TForm form(nullptr);
  TMemo* m = new TMemo(&form, &form);
  TStrings* l = m->Lines();
  EXPECT_EQ(l->Count(), 0);
  l->Add("one");
  l->Add("");
  l->Add("three");
  ASSERT_EQ(l->Count(), 3);
  EXPECT_EQ(l->Strings(1), "");
  EXPECT_EQ(l->Text(), "one\r\n\r\nthree\r\n");
  l->Insert(0, "zero");
  l->Put(2, "two");
  l->Delete(3);
  EXPECT_EQ(l->Text(), "zero\r\none\r\ntwo\r\n");
  l->Delete(0);
  EXPECT_EQ(l->Count(), 2);
  EXPECT_THROW(l->Strings(2), EStringListError);
  m->SetCaption("typed\r\nby hand");  // a last line without a break is a line too
  EXPECT_EQ(l->Count(), 2);
  l->Add("more");
  EXPECT_EQ(l->Strings(1), "by hand");
  EXPECT_EQ(l->Strings(2), "more");
  l->Clear();
  EXPECT_EQ(l->Count(), 0);
}

// As in the class library's memo, an added line and text put in at the caret leave the caret behind
// them and scroll it into view: a tool that writes below a long text shows what it wrote.
TEST(MemoLinesTest, AddedLinesAndInsertedTextAreScrolledIntoView) {
  TForm form(nullptr);
  TMemo* m = new TMemo(&form, &form);
  m->SetBounds(0, 0, 200, 80);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  AnsiString many;
  for (int i = 0; i < 40; ++i) many += "line " + IntToStr(i) + "\r\n";
  const struct {
    const char* what;
    std::function<void()> write;
  } cases[] = {
      {"Lines()->Add", [&] { m->Lines()->Add("added"); }},
      {"Lines()->Insert", [&] { m->Lines()->Insert(30, "inserted"); }},
      {"SetSelText", [&] { m->SetSelText(many); }},
  };
  for (const auto& c : cases) {
    m->SetCaption(many);
    m->SetSelStart(0);  // the caret and the view at the top
    QCoreApplication::processEvents();
    ASSERT_EQ(m->verticalScrollBar()->value(), 0);
    c.write();
    QCoreApplication::processEvents();
    EXPECT_EQ(m->SelLength(), 0) << c.what;
    EXPECT_GT(m->SelStart(), 0) << c.what;
    EXPECT_GT(m->verticalScrollBar()->value(), 0) << c.what;
    EXPECT_TRUE(m->viewport()->rect().contains(m->cursorRect())) << c.what;
  }
  // After an added line the caret stands on the empty line below it: the end of the text.
  m->SetSelStart(0);
  m->Lines()->Add("last");
  EXPECT_EQ(m->SelStart(), static_cast<int>(m->toPlainText().size()));
  QTextCursor lastLine(m->document()->findBlockByNumber(m->Lines()->Count() - 1));
  EXPECT_TRUE(m->viewport()->rect().contains(m->cursorRect(lastLine)));
}

// Laying out a run without a break at word boundaries takes time in the square of its length (a
// peer's few MB without a space held the window for hours): once such a run is in the text, lines
// are cut anywhere; the text itself stays as it came, and once it is gone words are whole again.
TEST(MemoLinesTest, ALongRunWithoutBreaksIsCutAnywhereUntilTheTextIsCleared) {
  TForm form(nullptr);
  TMemo* m = new TMemo(&form, &form);
  m->SetBounds(0, 0, 200, 80);
  form.Show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  m->SetCaption("short words only");
  EXPECT_EQ(m->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  const std::string x(6000, 'x'), y(6000, 'y');
  m->SetSelStart(16);
  m->SetSelText(x.c_str());
  EXPECT_EQ(m->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);  // a run of 6,004
  m->SetSelText(y.c_str());  // the run goes on across two inserts: 12,004
  EXPECT_EQ(m->wordWrapMode(), QTextOption::WrapAnywhere);
  EXPECT_EQ(m->Caption(), AnsiString(("short words only" + x + y).c_str()));
  QCoreApplication::processEvents();
  EXPECT_GT(m->document()->lastBlock().layout()->lineCount(), 10);  // still wrapped, not one line
  m->Clear();
  EXPECT_EQ(m->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);
  m->SetCaption(AnsiString((std::string(5000, 'a') + "\r\n" + std::string(9000, 'b')).c_str()));
  EXPECT_EQ(m->wordWrapMode(), QTextOption::WrapAtWordBoundaryOrAnywhere);  // a line break ends a run
  m->SetCaption(AnsiString(std::string(300000, 'z').c_str()));
  EXPECT_EQ(m->wordWrapMode(), QTextOption::WrapAnywhere);
  QCoreApplication::processEvents();
  EXPECT_EQ(m->Caption().Length(), 300000);
}

TEST(MemoLinesTest, MaxLengthCutsTyping) {
  TForm form(nullptr);
  TMemo* m = new TMemo(&form, &form);
  m->MaxLength = 5;
  m->SetCaption("abcdefgh");
  EXPECT_EQ(m->Caption(), "abcde");
  // Typing or pasting into the middle of a full memo keeps its text: what does not fit is refused.
  m->MaxLength = 10;
  m->SetCaption("0123456789");
  m->SetSelStart(3);
  QTest::keyClick(m, Qt::Key_X);
  EXPECT_EQ(m->Caption(), "0123456789");
  m->MaxLength = 12;
  m->SetSelStart(3);
  m->insertPlainText("XYZ");
  EXPECT_EQ(m->Caption(), "012XY3456789");
}

TEST(MemoKeysTest, TabMovesTheFocusUnlessTheMemoWantsTabs) {
  TForm form(nullptr);
  TMemo* m = new TMemo(&form, &form);
  TEdit* e = new TEdit(&form, &form);
  m->SetBounds(0, 0, 100, 50);
  e->SetBounds(0, 60, 100, 20);
  form.Show();
  form.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  EXPECT_FALSE(m->WantTabs());
  m->SetFocus();
  QTest::keyClick(m, Qt::Key_Tab);
  EXPECT_TRUE(e->Focused());
  QTest::keyClick(e, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(m->Focused());
  EXPECT_EQ(m->Caption(), "");

  m->SetWantTabs(true);
  QTest::keyClick(m, Qt::Key_Tab);
  EXPECT_TRUE(m->Focused());
  EXPECT_EQ(m->Caption(), "\t");
}

// OnChange comes once per change of the text, once the edit is done with it (caret in place), and
// its handler may free the edit, whether the text was typed, pasted, set or cleared.
TEST(EditChangeTest, OnChangeMayFreeTheEdit) {
  const struct {
    const char* how;
    std::function<void(TEdit*)> change;
  } ways[] = {
      {"typed", [](TEdit* e) { QTest::keyPress(e, Qt::Key_X); }},
      {"pasted",
       [](TEdit* e) {
         QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
         QTest::keyPress(e, Qt::Key_V, Qt::ControlModifier);
       }},
      {"set", [](TEdit* e) { e->SetText("set"); }},
      {"cleared", [](TEdit* e) { e->Clear(); }},
      {"cut to a new length limit", [](TEdit* e) { e->SetMaxLength(1); }},
  };
  for (const auto& way : ways) {
    TForm form(nullptr);
    auto* e = new TEdit(&form, &form);
    e->SetText("ab");
    e->setCursorPosition(2);
    form.Show();
    e->SetFocus();
    ExpectFreedByItsHandler(e, e->OnChange, [&] { way.change(e); }, way.how);
  }

  TForm form(nullptr);
  auto* e = new TEdit(&form, &form);
  std::vector<int> carets;
  e->OnChange = [&](TObject*) { carets.push_back(e->SelStart()); };
  form.Show();
  e->SetFocus();
  QTest::keyClicks(e, "abc");
  e->SetText("0123");  // a text the program sets is shown from its start
  EXPECT_EQ(carets, (std::vector<int>{1, 2, 3, 0}));
}

// The memo tells of a change once it is done with it, so that OnChange may free it, whether the text
// was typed, set, added to or cleared.
TEST(MemoChangeTest, OnChangeMayFreeTheMemo) {
  const struct {
    const char* how;
    std::function<void(TMemo*)> change;
  } ways[] = {
      {"typed", [](TMemo* m) { QTest::keyPress(m, Qt::Key_X); }},
      {"set", [](TMemo* m) { m->SetText("set"); }},
      {"line added", [](TMemo* m) { m->Lines()->Add("added"); }},
      {"line deleted", [](TMemo* m) { m->Lines()->Delete(0); }},
      {"selection replaced", [](TMemo* m) { m->SetSelText("new"); }},
      {"cleared", [](TMemo* m) { m->Clear(); }},
  };
  for (const auto& way : ways) {
    TForm form(nullptr);
    auto* m = new TMemo(&form, &form);
    m->SetText("ab");
    form.Show();
    m->SetFocus();
    ExpectFreedByItsHandler(m, m->OnChange, [&] { way.change(m); }, way.how);
  }
}

// A combo box tells of a change the program makes (the entry chosen, the text set, the items changed
// under the entry shown) once it is done with it, so that OnChange may free it.
TEST(ComboChangeTest, OnChangeMayFreeTheComboWhateverTheProgramChanged) {
  const struct {
    const char* how;
    std::function<void(TComboBox*)> change;
  } ways[] = {
      {"entry chosen", [](TComboBox* c) { c->SetItemIndex(2); }},
      {"text set", [](TComboBox* c) { c->SetText("c"); }},
      {"items cleared", [](TComboBox* c) { c->Items()->Clear(); }},
      {"entry shown deleted", [](TComboBox* c) { c->Items()->Delete(1); }},
      {"entry shown renamed", [](TComboBox* c) { c->Items()->Put(1, "B"); }},
  };
  for (TComboBoxStyle style : {csDropDownList, csDropDown}) {
    for (const auto& way : ways) {
      if (style == csDropDownList && way.how == ways[4].how) continue;  // no text of its own to change
      const std::string how = std::string(way.how) + (style == csDropDown ? ", editable" : "");
      TForm form(nullptr);
      auto* c = new TComboBox(&form, &form);
      c->SetStyle(style);
      for (const char* item : {"a", "b", "c"}) c->Items()->Add(item);
      c->SetItemIndex(1);
      form.Show();
      ExpectFreedByItsHandler(c, c->OnChange, [&] { way.change(c); }, how.c_str());
    }
  }
  // The first item added to an empty list is the one shown.
  TForm form(nullptr);
  auto* c = new TComboBox(&form, &form);
  c->SetStyle(csDropDownList);
  ExpectFreedByItsHandler(c, c->OnChange, [&] { c->Items()->Add("first"); }, "first item");
}

TEST(ItemListsTest, ComboAndListItemsWithObjects) {
  TForm form(nullptr);
  TComboBox* c = new TComboBox(&form, &form);
  TListBox* lb = new TListBox(&form, &form);
  TObject tag;
  for (TStrings* items : {c->Items(), lb->Items()}) {
    items->Add("b");
    items->Insert(0, "a");
    items->AddObject("c", &tag);
    EXPECT_EQ(items->Count(), 3);
    EXPECT_EQ(items->Strings(0), "a");
    EXPECT_EQ(items->Objects(2), &tag);
    EXPECT_EQ(items->IndexOf("B"), 1);
    items->Delete(1);
    EXPECT_EQ(items->Text(), "a\r\nc\r\n");
  }
  c->SetItemIndex(1);
  EXPECT_EQ(c->Text(), "c");
}

TEST(AlignTest, TopBottomRightClientAndAnchors) {
  TForm form(nullptr);
  form.resize(300, 200);
  auto* top = new TPanel(&form, &form);
  top->SetBounds(0, 0, 10, 50);
  top->SetAlign(alTop);
  auto* bottom = new TPanel(&form, &form);
  bottom->SetBounds(0, 0, 10, 20);
  bottom->SetAlign(alBottom);
  auto* right = new TPanel(&form, &form);
  right->SetBounds(0, 0, 40, 10);
  right->SetAlign(alRight);
  auto* client = new TPanel(&form, &form);
  client->SetAlign(alClient);
  auto* anchored = new TEdit(&form, top);
  anchored->SetBounds(10, 10, 100, 20);
  anchored->SetAnchors(akLeft | akTop | akRight);
  form.Show();
  form.Realign();
  EXPECT_EQ(top->BoundsRect(), Rect(0, 0, 300, 50));
  EXPECT_EQ(bottom->BoundsRect(), Rect(0, 180, 300, 200));
  EXPECT_EQ(right->BoundsRect(), Rect(260, 50, 300, 180));
  EXPECT_EQ(client->BoundsRect(), Rect(0, 50, 260, 180));
  form.resize(400, 300);
  QTest::qWait(1);
  EXPECT_EQ(client->BoundsRect(), Rect(0, 50, 360, 280));
  EXPECT_EQ(anchored->Width(), 200);  // the gap to the right edge is kept
}

TEST(TimerTest, FiresWhileEnabled) {
  TTimer t(nullptr);
  int ticks = 0;
  t.OnTimer = [&](TObject*) { if (++ticks == 3) t.SetEnabled(false); };
  t.SetInterval(5);
  QTest::qWait(200);
  EXPECT_EQ(ticks, 3);
}

TEST(ItemListsTest, ObjectsOutsideTheItemsAreRefused) {
  TForm form(nullptr);
  TComboBox* c = new TComboBox(&form, &form);
  TListBox* lb = new TListBox(&form, &form);
  TObject tag;
  for (TStrings* items : {c->Items(), lb->Items()}) {
    items->Add("only");
    for (int bad : {-1, 1, 5}) {
      EXPECT_THROW(items->Objects(bad), EStringListError) << bad;
      EXPECT_THROW(items->PutObject(bad, &tag), EStringListError) << bad;
    }
    EXPECT_EQ(items->Objects(0), nullptr);
  }
}


// What the control's own menu does (Paste, Cut, Delete, Undo ...) is reported once the menu is done
// with it, so that OnChange may free the control, with the menu, whether the item was chosen with the
// keys or the mouse.
TEST(ContextMenuTest, AChangeFromTheControlsMenuMayFreeTheControl) {
  const char* const kinds[] = {"edit", "memo", "combo box"};
  for (const char* kind : kinds) {
    for (bool mouse : {false, true}) {
      const std::string how = std::string(kind) + (mouse ? ", mouse" : ", keys");
      TForm form(nullptr);
      form.SetBounds(0, 0, 300, 200);
      TControlBase* c = nullptr;
      TNotifyEvent* onChange = nullptr;
      QWidget* field = nullptr;  // the widget the menu is asked of
      if (kind == kinds[0]) {
        auto* e = new TEdit(&form, &form);
        c = e, onChange = &e->OnChange, field = e;
      } else if (kind == kinds[1]) {
        auto* m = new TMemo(&form, &form);
        c = m, onChange = &m->OnChange, field = m->viewport();
      } else {
        auto* b = new TComboBox(&form, &form);
        c = b, onChange = &b->OnChange, field = b->lineEdit();
      }
      c->SetBounds(10, 10, 150, 60);
      form.Show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
      c->SetFocus();
      QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
      QContextMenuEvent ask(QContextMenuEvent::Keyboard, QPoint(5, 5), field->mapToGlobal(QPoint(5, 5)));
      QApplication::sendEvent(field, &ask);
      auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      ASSERT_TRUE(menu) << how;
      ASSERT_TRUE(QTest::qWaitForWindowExposed(menu)) << how;
      QAction* paste = nullptr;
      for (QAction* a : menu->actions())
        if (a->text().startsWith(QLatin1String("&Paste"))) paste = a;
      ASSERT_TRUE(paste && paste->isEnabled()) << how;
      int calls = 0;
      *onChange = [&calls, c](TObject*) {
        int* n = &calls;  // the handler goes with the control
        delete c;
        ++*n;
      };
      QPointer<QWidget> alive(c->Widget()), menuAlive(menu);
      if (mouse) {
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(paste).center());
      } else {
        menu->setActiveAction(paste);
        QTest::keyClick(menu, Qt::Key_Return);
      }
      EXPECT_EQ(calls, 1) << how;
      EXPECT_TRUE(alive.isNull()) << how;
      EXPECT_TRUE(menuAlive.isNull()) << how;
      QCoreApplication::processEvents();
    }
  }
}
