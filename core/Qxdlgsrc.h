// Qxdlgsrc: the general input dialog Tqxgrabstr (prompt, answer history, folder browser button).
#pragma once

#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

class QObject;
class QEvent;

class Tqxgrabstr : public TForm {
public:
  explicit Tqxgrabstr(TComponent* Owner);
  ~Tqxgrabstr() override;

  TPanel* Panel1;
  TLabel* Label1;
  TComboBox* Edit1;  // the answer, with the history of earlier answers as its items
  TBitBtn* BitBtn1;  // OK
  TBitBtn* BitBtn2;  // Cancel
  TBitBtn* xbtn;     // folder browser, shown only when a prompt asks for a folder

  // Asks with caption and prompt, text as the default. On OK text holds the answer and the result
  // is true; on Cancel text is unchanged. A prompt asked while the dialog is already open goes to
  // the simple input box. Tests answer it through the dialog hook with Kind "query".
  bool QueryString(const AnsiString& caption, const AnsiString& prompt, AnsiString& text);

  void FormShow(TObject* Sender);
  void FormResize(TObject* Sender);
  void FormClose(TObject* Sender, TCloseAction& Action);
  void xbtnClick(TObject* Sender);
  // Delete while the history list is dropped down removes the highlighted entry.
  void Edit1KeyDown(TObject* Sender, WORD& Key, TShiftState Shift);

  // Builds the summary of the machine's sound formats and decoders, one line per format, into Edit1's items.
  void ListCodecs();
  // Writes that summary to fileName (when given) and empties the list and the answer history; false.
  bool ChooseCodec(const AnsiString& fileName);
  // Whether the last ChooseCodec wrote its file (a failed write has been reported to the user).
  bool CodecListWritten() const { return codecListWritten_; }
  // The full line of each listed format (tag, channels, rate, bytes/s, alignment, bits, extra bytes).
  TStringList CodecFormatLines;
  // The chosen list entry (-1: none), kept for the program's life, and its full line.
  static inline int ChosenCodec = -1;
  AnsiString LastCodecChoice;

  // Whether the last use of the folder button chose a folder.
  bool FolderChosen() const { return folderChosen_; }
  // Answers longer than this are returned but not kept in the history.
  static constexpr int MaxHistoryText = 4096;

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

private:
  void RememberAnswer(const AnsiString& text);
  void ShowAnswer(const AnsiString& text);
  void EndPrompt();
  bool showing_ = false;
  bool folderChosen_ = false;
  bool codecListWritten_ = false;
};

// The one instance, created at start-up and reused.
extern Tqxgrabstr* qxgrabstr;
// qxgrabstr, created on first use when start-up has not made it yet.
Tqxgrabstr* QxgrabstrInstance();
