// The input dialog: answers through the hook and through the real form, the history, Delete in
// the dropped-down list, the folder button, resizing and the fallback while it is open.
#include "core/Qxdlgsrc.h"
#include "platform/QtText.h"
#include "platform/Sound.h"
#include "platform/gui/Media.h"
#include "platform/SysUtils.h"
#include "TestUtil.h"
#include "DialogScript.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

#include <functional>

namespace {
std::vector<AnsiString> History(Tqxgrabstr& d) {
  std::vector<AnsiString> r;
  for (int i = 0; i < d.Edit1->Items()->Count(); ++i) r.push_back(d.Edit1->Items()->Strings(i));
  return r;
}

void PressKey(QWidget* w, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QCoreApplication::sendEvent(w, &press);
}
}  // namespace

TEST(Qxgrabstr, StoredLayout) {
  Tqxgrabstr d(nullptr);
  EXPECT_EQ(d.Caption(), AnsiString("qxgrabstr"));
  EXPECT_EQ(d.width(), 480);
  EXPECT_EQ(d.height(), 101);
  EXPECT_FALSE(d.xbtn->Visible());
  EXPECT_EQ(d.xbtn->Hint(), AnsiString("Navigate To Directory"));
  EXPECT_EQ(d.Edit1->maxVisibleItems(), 20);
  EXPECT_TRUE(d.Edit1->isEditable());
  EXPECT_EQ(d.BitBtn1->ModalResult, mrOk);
  EXPECT_EQ(d.BitBtn2->ModalResult, mrCancel);
}

TEST(Qxgrabstr, HookAnswersAndHistory) {
  Tqxgrabstr d(nullptr);
  DialogScript script;
  script.answer(mrOk, "first");
  script.answer(mrOk, "FIRST");  // the same answer in other letter case is not kept twice
  script.answer(mrCancel, "ignored");
  script.answer(mrOk, AnsiString(std::string(5000, 'x')));

  AnsiString text = "start";
  EXPECT_TRUE(d.QueryString("Cap", "Prompt", text));
  EXPECT_EQ(text, AnsiString("first"));
  ASSERT_EQ(script.asked.size(), 1u);
  EXPECT_EQ(script.asked[0].Kind, AnsiString("query"));
  EXPECT_EQ(script.asked[0].Caption, AnsiString("Cap"));
  EXPECT_EQ(script.asked[0].Text, AnsiString("Prompt"));
  EXPECT_EQ(script.asked[0].Value, AnsiString("start"));
  EXPECT_EQ(d.Caption(), AnsiString("Cap"));
  EXPECT_EQ(d.Label1->Caption(), AnsiString("Prompt"));
  EXPECT_EQ(History(d), (std::vector<AnsiString>{"first", "start"}));

  EXPECT_TRUE(d.QueryString("Cap", "Prompt", text));
  EXPECT_EQ(text, AnsiString("FIRST"));
  EXPECT_EQ(History(d), (std::vector<AnsiString>{"first", "start"}));

  AnsiString kept = "unchanged";
  EXPECT_FALSE(d.QueryString("Cap", "Prompt", kept));
  EXPECT_EQ(kept, AnsiString("unchanged"));
  EXPECT_EQ(History(d), (std::vector<AnsiString>{"unchanged", "first", "start"}));

  AnsiString big;
  EXPECT_TRUE(d.QueryString("Cap", "Prompt", big));
  EXPECT_EQ(big.Length(), 5000);
  EXPECT_EQ(History(d).size(), 3u);  // too long for the history
}

TEST(Qxgrabstr, RealDialogAnswersWithEnterAndEscape) {
  Tqxgrabstr d(nullptr);
  AnsiString text = "default";
  QTimer::singleShot(0, [&] {
    ASSERT_TRUE(d.isVisible());
    EXPECT_EQ(d.Edit1->lineEdit()->selectedText(), QString("default"));  // all selected on show
    d.Edit1->lineEdit()->setText("typed answer");
    PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
  });
  EXPECT_TRUE(d.QueryString("Real", "Type", text));
  EXPECT_EQ(text, AnsiString("typed answer"));
  EXPECT_FALSE(d.isVisible());

  QTimer::singleShot(0, [&] {
    d.Edit1->lineEdit()->setText("thrown away");
    PressKey(d.Edit1->lineEdit(), Qt::Key_Escape);
  });
  EXPECT_FALSE(d.QueryString("Real", "Type", text));
  EXPECT_EQ(text, AnsiString("typed answer"));

  QTimer::singleShot(0, [&] {
    d.Edit1->lineEdit()->setText("by button");
    d.BitBtn1->click();
  });
  EXPECT_TRUE(d.QueryString("Real", "Type", text));
  EXPECT_EQ(text, AnsiString("by button"));
}

// The field shows bytes that are not UTF-8 as replacement characters and cuts a long text; an
// answer accepted as it was shown is still the caller's text, and an edited one is what was typed.
TEST(Qxgrabstr, AnAnswerAcceptedAsShownKeepsItsBytes) {
  Tqxgrabstr d(nullptr);
  const AnsiString cases[] = {
      AnsiString(std::string("/home/u/caf\xE9 \xFF\xFE/")),
      AnsiString(std::string(40000, 'w')),
  };
  for (const AnsiString& given : cases) {
    AnsiString text = given;
    QTimer::singleShot(0, [&] { PressKey(d.Edit1->lineEdit(), Qt::Key_Return); });
    EXPECT_TRUE(d.QueryString("Move x to", "Enter Destination Path", text));
    EXPECT_EQ(text.str(), given.str()) << given.Length();
  }
  // An earlier answer taken again from the history is the answer as it was given.
  AnsiString picked = "other";
  QTimer::singleShot(0, [&] {
    d.Edit1->showPopup();
    const int row = d.Edit1->findText(ToQ(cases[0]));
    ASSERT_GT(row, 0);
    d.Edit1->view()->setCurrentIndex(d.Edit1->model()->index(row, 0));
    PressKey(d.Edit1->view(), Qt::Key_Return);
    PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
  });
  EXPECT_TRUE(d.QueryString("c", "p", picked));
  EXPECT_EQ(picked.str(), cases[0].str());
  AnsiString text(std::string("caf\xE9"));
  QTimer::singleShot(0, [&] {
    d.Edit1->lineEdit()->end(false);
    PressKey(d.Edit1->lineEdit(), Qt::Key_Backspace);
    PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
  });
  EXPECT_TRUE(d.QueryString("c", "p", text));
  EXPECT_EQ(text, AnsiString("caf"));
}

TEST(Qxgrabstr, PromptWhileOpenUsesTheSimpleInputBox) {
  Tqxgrabstr d(nullptr);
  std::vector<AnsiString> kinds;
  SetDialogHook([&](const TDialogRequest& r) -> std::optional<TDialogAnswer> {
    kinds.push_back(r.Kind);
    if (r.Kind == "input") return TDialogAnswer{mrOk, "inner answer"};
    return std::nullopt;  // the query itself is shown for real
  });
  AnsiString inner = "inner default";
  bool innerOk = false;
  QTimer::singleShot(0, [&] {
    innerOk = d.QueryString("Inner", "Again", inner);
    d.BitBtn2->click();
  });
  AnsiString outer = "outer";
  EXPECT_FALSE(d.QueryString("Outer", "First", outer));
  SetDialogHook(nullptr);
  EXPECT_TRUE(innerOk);
  EXPECT_EQ(inner, AnsiString("inner answer"));
  EXPECT_EQ(outer, AnsiString("outer"));
  EXPECT_EQ(kinds, (std::vector<AnsiString>{"query", "input"}));
}

TEST(Qxgrabstr, DeleteRemovesTheHighlightedHistoryEntry) {
  Tqxgrabstr d(nullptr);
  for (const char* s : {"three", "two", "one"}) d.Edit1->Items()->Insert(0, s);
  d.Show();
  d.Edit1->showPopup();
  QApplication::processEvents();
  ASSERT_TRUE(d.Edit1->view()->isVisible());
  d.Edit1->view()->setCurrentIndex(d.Edit1->model()->index(1, 0));
  PressKey(d.Edit1->view(), Qt::Key_Delete);
  EXPECT_EQ(History(d), (std::vector<AnsiString>{"one", "three"}));

  // With the list closed, Delete is an ordinary key of the edit field.
  d.Edit1->hidePopup();
  QApplication::processEvents();
  WORD key = VK_DELETE;
  d.Edit1KeyDown(d.Edit1, key, 0);
  EXPECT_EQ(key, VK_DELETE);
  EXPECT_EQ(History(d).size(), 2u);
  d.hide();
}

TEST(Qxgrabstr, ResizeKeepsTheHeightAndWidensTheAnswer) {
  Tqxgrabstr d(nullptr);
  d.Show();
  d.resize(700, 300);
  QApplication::processEvents();
  EXPECT_EQ(d.height(), 101);
  EXPECT_EQ(d.Edit1->Width(), 670);
  EXPECT_EQ(d.BitBtn2->Left() + d.BitBtn2->Width(), 700 - 12);  // the buttons stay at the right
  d.hide();
}

TEST(Qxgrabstr, FolderButton) {
  Tqxgrabstr d(nullptr);
  TempDir start, chosen;
  d.Edit1->SetCaption(start.path());
  {
    DialogScript script;
    script.answer(mrOk, chosen.path());
    d.xbtnClick(d.xbtn);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].Kind, AnsiString("folder"));
    EXPECT_EQ(script.asked[0].Value, AnsiString(start.path()));
    EXPECT_NE(script.asked[0].Caption.Pos("\nChoose a Directory :-"), 0);
    EXPECT_EQ(d.Edit1->Caption(), AnsiString(chosen.path()));
    EXPECT_TRUE(d.FolderChosen());
  }
  {
    d.Edit1->SetCaption("not a folder at all");
    DialogScript script;
    script.answer(mrCancel);
    d.xbtnClick(d.xbtn);
    ASSERT_EQ(script.asked.size(), 1u);
    EXPECT_EQ(script.asked[0].Value, GetCurrentDir());  // starts in the current folder
    EXPECT_EQ(d.Edit1->Caption(), AnsiString("not a folder at all"));
    EXPECT_FALSE(d.FolderChosen());
  }
  // The button is shown for one prompt only.
  d.xbtn->Show();
  DialogScript script;
  script.answer(mrOk, "x");
  AnsiString t;
  d.QueryString("c", "p", t);
  EXPECT_FALSE(d.xbtn->Visible());
}

TEST(Qxgrabstr, DeletingTheCurrentEntryKeepsTheTypedAnswer) {
  Tqxgrabstr d(nullptr);
  for (const char* s : {"three", "two", "one"}) d.Edit1->Items()->Insert(0, s);
  d.Edit1->SetCaption("typed answer");
  d.Show();
  d.Edit1->showPopup();
  QApplication::processEvents();
  ASSERT_TRUE(d.Edit1->view()->isVisible());
  // Every row in turn, the combo's own current row among them.
  for (int left = 3; left > 0; --left) {
    d.Edit1->view()->setCurrentIndex(d.Edit1->model()->index(0, 0));
    PressKey(d.Edit1->view(), Qt::Key_Delete);
    EXPECT_EQ(static_cast<int>(History(d).size()), left - 1);
    EXPECT_EQ(d.Edit1->Caption(), AnsiString("typed answer")) << left;
  }
  d.Edit1->hidePopup();
  d.hide();
}

// The codec list makes the answer field a pure list and back again; the field it gets back must
// answer like the first one: Enter presses OK at once with the answer as shown, never a completion
// from the history.
TEST(Qxgrabstr, AfterACodecListEnterStillAnswersAsShown) {
  auto& sound = SoundEntries();
  auto& media = MediaEntries();
  const auto oldFormats = sound.captureFormats;
  const auto oldDecoders = media.audioDecoders;
  sound.captureFormats = [](std::vector<TCaptureFormat>& out, std::string& dev) {
    dev = "default";
    out = {{"U8", 1, 2, 8000, 8}};
    return 0;
  };
  media.audioDecoders = [] { return QStringList{"FLAC"}; };
  Tqxgrabstr d(nullptr);
  d.ChooseCodec("");
  sound.captureFormats = oldFormats;
  media.audioDecoders = oldDecoders;
  for (const char* earlier : {"alphabet", "beta"}) {
    AnsiString t = earlier;
    QTimer::singleShot(0, [&] { d.BitBtn1->click(); });
    ASSERT_TRUE(d.QueryString("c", "p", t));
  }
  AnsiString text = "alpha";
  int returns = 0;
  std::function<void()> pressReturn = [&] {
    if (!d.isVisible()) return;
    if (++returns > 3) return d.BitBtn2->click();
    PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
    QTimer::singleShot(100, pressReturn);
  };
  QTimer::singleShot(0, pressReturn);
  EXPECT_TRUE(d.QueryString("c", "p", text));
  EXPECT_EQ(text, AnsiString("alpha"));
  EXPECT_EQ(returns, 1);
}

// Bytes that are not UTF-8 show as replacement characters, so two answers can look alike in the
// list: each is still kept once, and the one picked from the list is answered with its own bytes.
TEST(Qxgrabstr, AnswersThatShowAlikeAreKeptApart) {
  Tqxgrabstr d(nullptr);
  const AnsiString first(std::string("/srv/caf\xE9")), second(std::string("/srv/caf\xE8"));
  {
    DialogScript script;
    for (const AnsiString& given : {first, first, second}) {
      script.answer(mrOk, given);
      AnsiString text = given;
      ASSERT_TRUE(d.QueryString("c", "p", text));
      EXPECT_EQ(text.str(), given.str());
    }
  }
  ASSERT_EQ(History(d).size(), 2u);  // second, first
  for (const auto& [row, want] : {std::pair{1, second}, std::pair{2, first}}) {
    AnsiString text = "other";
    QTimer::singleShot(0, [&, row = row] {
      d.Edit1->showPopup();
      d.Edit1->view()->setCurrentIndex(d.Edit1->model()->index(row, 0));
      PressKey(d.Edit1->view(), Qt::Key_Return);
      PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(d.QueryString("c", "p", text));
    EXPECT_EQ(text.str(), want.str()) << row;
    EXPECT_EQ(History(d).size(), 3u);  // other, second, first
  }
  // Stepping with the arrow keys from one to the other changes nothing on screen, but the answer.
  for (const auto& [start, key, want] : {std::tuple{first, Qt::Key_Up, second}, std::tuple{second, Qt::Key_Down, first}}) {
    AnsiString text = start;
    QTimer::singleShot(0, [&, key = key] {
      PressKey(d.Edit1->lineEdit(), key);
      PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(d.QueryString("c", "p", text));
    EXPECT_EQ(text.str(), want.str());
  }
}

// Down in the answer field steps from the answer shown to the next older one in the history, Up
// back towards the newest.
TEST(Qxgrabstr, ArrowKeysStepThroughTheHistoryFromTheAnswer) {
  Tqxgrabstr d(nullptr);
  for (const char* earlier : {"one", "two", "three"}) {
    AnsiString t = earlier;
    QTimer::singleShot(0, [&] { d.BitBtn1->click(); });
    ASSERT_TRUE(d.QueryString("c", "p", t));
  }
  struct Case {
    const char* start;
    std::vector<int> keys;
    const char* want;
  };
  const Case cases[] = {
      {"typed", {Qt::Key_Down}, "three"},
      {"typed", {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Up}, "two"},
      {"two", {Qt::Key_Down}, "one"},
      {"TWO", {Qt::Key_Up}, "three"},  // the entry of another letter case is where the steps start
      {"", {Qt::Key_Down}, "typed"},   // nothing given: Down shows the newest answer
  };
  for (const Case& c : cases) {
    AnsiString text = c.start;
    QTimer::singleShot(0, [&] {
      for (int key : c.keys) PressKey(d.Edit1->lineEdit(), key);
      PressKey(d.Edit1->lineEdit(), Qt::Key_Return);
    });
    ASSERT_TRUE(d.QueryString("c", "p", text));
    EXPECT_EQ(text, AnsiString(c.want)) << c.start << " " << c.keys.size();
  }
}
