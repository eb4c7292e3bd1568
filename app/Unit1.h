// The main window TForm1: every tool's controls, its fields, start-up, layout rule and shut-down.
#pragma once

#include "controls/Mystd.h"
#include "controls/SlideBar.h"
#include "controls/Std2.h"
#include "controls/Zseg.h"
#include "controls/zAnimate.h"
#include "controls/zPanel2.h"
#include "controls/zEdit.h"
#include "net/DnsQuery.h"
#include "net/NMICMP.h"
#include "platform/ClientSocket.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

#include <array>
#include <cstdio>
#include <future>
#include <memory>

// The global instance of the main window.
class TForm1;
extern TForm1* Form1;

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* Owner);
  ~TForm1() override;

  // ---- components (stand-in classes are replaced as their own classes are built) ----
  TPanel* Panel1;
  TzcMemo* zcMemo1;
  TPanel* Panel2;
  TzcFontListBox* zcFontListBox1;
  TStatusBar* StatusBar1;
  TzGradBtn* zGradBtn1;
  Tz3DLabel* z3DLabel1;
  Tz3DLabel* z3DLabel2;
  Tz3DLabel* z3DLabel3;
  TzcButtonEdit* zcButtonEdit1;
  TzcShapeGradBtn* zcShapeGradBtn1;
  TzCalc* zCalc1;
  TComboBox* randnos;
  TzcButtonEdit* zcButtonEdit2;
  TzSegmentLabel* zSegmentLabel1;
  TzcSpinEdit* zcSpinEdit1;
  TzcColorComboBox* zcColorComboBox1;
  TMemo* Memo1;
  TEdit* Edit1;
  TEdit* Edit2;
  TCheckBox* CheckBox1;
  TzcComboBox* zcComboBox1;
  TzGradBtn* zGradBtn2;
  TBitBtn* ipinfobtn;
  TBitBtn* pngbtn;
  TButton* Button1;
  TButton* Button2;
  TEdit* Edit3;
  TzcDinMeter* zcDinMeter1;
  TzcDinMeter* zcDinMeter2;
  TzSlideBar* zSlideBar1;
  TCheckBox* vuon;
  TzcDotClock* zcDotClock1;
  TListBox* ListBox1;
  TListBox* ListBox2;
  TClientSocket* ClientSocket1;
  TNMTraceRt* NMTraceRt1;
  TDnsQuery* DnsQuery1;
  TOpenDialog* OpenDialog;
  TTimer* Timer1;
  TTimer* Timer3;

  // ---- fields ----
  bool TraceRunning = false;
  bool CalcUsed = false;
  bool Closing = false;
  bool WaveInOpen = false;
  int CalcState = 0;
  TStringList* CodecDriverIds = nullptr;
  TStringList* CodecTagCounts = nullptr;
  TStringList* ReportLines = nullptr;
  TStringList* WordList = nullptr;
  TCriticalSection* WaveLock = nullptr;
  AnsiString WordResults;
  int MatchCount = 0;
  std::array<int, 7> NumbersGame{};
  AnsiString ReportTagText;
  // The resolver that mailbox lookups ask (the first IPv4 name server of the system's resolver file).
  AnsiString ResolverAddress;
  // True once the deferred start-up has run.
  bool Started = false;
  // The stream of the console's connection while it is open.
  TWinSocketStream* ConsoleStream = nullptr;
  // The console text kept by the "IP/Host" button, put back by its next click.
  AnsiString ConsoleKeptText;
  // The console's waits in milliseconds (tests shorten them).
  struct {
    int GreetingMs = 5000;   // for the service's first words after connecting
    int ReplyMs = 10000;     // for the answer to a sent line
    int StreamMs = 60000;    // for any one read or write
    int ConnectMs = 10000;   // for a connect to be answered
    int FollowMs = 200;      // for more of an answer that is still arriving
    int PumpMs = 50;         // steps of the wait while connected
  } ConsoleWaits;

  // ---- life cycle ----
  void Timer3Timer(TObject* Sender);
  void FormCloseQuery(TObject* Sender, bool& CanClose);
  void FormResize(TObject* Sender);

  // ---- calculator front end and Enter dispatch ----
  void zcButtonEdit1ButtonClick(TObject* Sender);
  // Evaluates text with zCalc1; true on success. CalcState is 1 after success, 2 after an error.
  bool EvaluateExpression(const AnsiString& text);
  void zCalc1OK(TObject* Sender);
  void zCalc1Error(TObject* Sender, const AnsiString& CalcLine, uint8_t Where);
  void zcShapeColorBtn1Click(TObject* Sender);
  void z3DLabel2Click(TObject* Sender);
  void zcButtonEdit1Change(TObject* Sender);
  void FormKeyPress(TObject* Sender, TKeyChar& Key);
  // Sets up the calculator's components and binds their handlers.
  void BindCalculator();

  // ---- font previewer and colour choice ----
  void zcColorComboBox1Change(TObject* Sender);
  void zcFontListBox1Change(TObject* Sender);
  void zcSpinEdit1Change(TObject* Sender);

  // ---- word solver ----
  void Memo1KeyPress(TObject* Sender, TKeyChar& Key);
  void AddWordMatch(const AnsiString& word);
  // Binds the handlers of the word solver and the integer tools to their controls.
  void BindSolverTools();

  // ---- numbers game ----
  void SolveCountdown();
  AnsiString SimplifyExpression(const AnsiString& expression);

  // ---- meters ----
  // Places the meters, the gain slide bar, the segment label and the clock on the top panel.
  void BuildMeters(QWidget* p);

  // ---- integer tools ----
  void zGradBtn1Click(TObject* Sender);
  void z3DLabel1Click(TObject* Sender);
  void z3DLabel1ContextPopup(TObject* Sender, TPoint MousePos, bool& Handled);
  long long SmallestCommonFactor(long long c, long long b, long long a);
  void Button1ContextPopup(TObject* Sender, TPoint MousePos, bool& Handled);
  // The date-time converter (the key 0xAC in the window).
  void DateTimeConverter();

  // ---- comms console ----
  void BitBtn1Click(TObject* Sender);
  void DisconnectSocket();
  void ClientSocket1Error(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode);
  void Label2Click(TObject* Sender);
  // Sends the memo's caret line (";" becomes CR LF) and shows the reply.
  void ConsoleSend(int caretLine);
  void BindConsole();

  // ---- network tools ----
  // The host's look-up answer on one line (its addresses joined by ", ").
  AnsiString HostInfoText(const AnsiString& host);
  void ipinfobtnClick(TObject* Sender);
  void pngbtnClick(TObject* Sender);
  void NMTraceRt1Hop(TObject* Sender, const AnsiString& Host, int Time1, int Time2, int Time3, int HopNo);
  void NMTraceRt1HostUnreachable(TObject* Sender, const AnsiString& Host);
  void NMTraceRt1InvalidHost(TObject* Sender);
  void NMTraceRt1TraceComplete(TObject* Sender);
  void NMTraceRt1Abort(TObject* Sender);
  void Label2ContextPopup(TObject* Sender, TPoint MousePos, bool& Handled);
  void DnsQuery1RequestDone(TObject* Sender, WORD Error);
  void Edit3DblClick(TObject* Sender);
  void Button1Click(TObject* Sender);
  void BindNetworkTools();
  // A trace has ended, however: the next one starts afresh.
  void TraceEnded();
  // The address of the previous hop of the running trace (before its first hop one that equals no host).
  AnsiString PreviousHop = "\x01";
  // The address last given to "Get File".
  AnsiString LastDownloadUrl;
  // The host of the mailbox lookup last asked for, which heads its answer.
  AnsiString MailboxHost;

  // ---- sound tools and media window ----
  void vuonClick(TObject* Sender);
  // Opens the capture device once; a missing device is said once in Edit3.
  void OpenWaveIn();
  // Shows the meters' values (called in the GUI thread by the capture thread's queued calls).
  void UpdateMeters(int left, int right);
  void zSlideBar1Change(TObject* Sender);
  void zcDinMeter1Click(TObject* Sender);
  void ipinfobtnContextPopup(TObject* Sender, TPoint MousePos, bool& Handled);
  void WriteAcmReport();
  // Stops and joins the capture thread, then closes the device.
  void CloseWaveIn();
  void zcDotClock1Click(TObject* Sender);
  void BindSoundTools();
  std::unique_ptr<class TWaveCapture> WaveIn;
  // The meters' last values.
  int MeterLeft = 0, MeterRight = 0;
  // The gain of the meters (the slide bar's value, 1..200).
  int MeterGain() const;

  // ---- colour picker, pattern tester, memo keys and file lock ----
  void Timer1Timer(TObject* Sender);
  // By value: the RRGGBB text with its colour's name; by name: the colour's value.
  AnsiString ColourNameLookup(const AnsiString& text, bool byValue);
  void zcButtonEdit2ButtonClick(TObject* Sender);
  void randnosEnter(TObject* Sender);
  void Memo1KeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  void pngbtnContextPopup(TObject* Sender, TPoint MousePos, bool& Handled);
  // Closes the locked file, which ends its lock.
  void ReleaseFileLock();
  void BindSmallTools();
  // The file held open and locked (none at first) and the name last chosen for the lock.
  FILE* LockedFile = nullptr;
  AnsiString LockedFileName;
  // Whether a right-click on the trace button is being served (its chooser is open or a busy file is
  // being tried again); a right-click meanwhile is ignored.
  bool LockBeingTried = false;
  // Whether the colour picker has said that the screen cannot be read (said once until it can again).
  bool ColourGrabFailShown = false;
  // Whether a word query has said that there is no word list (said once per run).
  bool WordListNoticeShown = false;
  // Whether the start-up found the word list but could not read it.
  bool WordListUnreadable = false;
  // Opens a document, page or report for the user; when nothing on the machine can open it, one line
  // says so: in Memo1 when inMemo, else in the status field Edit3. Once the window is closing nothing
  // is opened.
  void OpenForUser(const AnsiString& target, bool inMemo);
  // The on-line dictionary's look-up page; the form-encoded word is appended.
  AnsiString DictionaryUrl = "https://en.wiktionary.org/w/index.php?search=";

private:
  void FillColourTable();
  bool ConsoleReceive(int limit);
  void ConsolePeerClosed();
  void BuildLayout();
  // The word list is read on a worker thread from construction on; the deferred start-up takes it.
  std::future<std::unique_ptr<TStringList>> wordPreload_;
  void FreeLists();
  bool listsFreed_ = false;
};

// The longest word, in characters, that the dictionary look-up sends.
constexpr int kDictionaryWordMax = 64;
// The selection's first line, trimmed, bounded and form-encoded (blanks as "+"); empty when nothing is left.
AnsiString DictionaryQuery(const AnsiString& selection);

// The name a downloaded URL is saved under in the program folder (never one of the program's own files).
AnsiString DownloadFileName(const AnsiString& url);

// The first IPv4 name server of /etc/resolv.conf, which the (IPv4) DNS component can reach; with
// none listed, the first name server (an IPv6 literal); "127.0.0.1" when none is named.
AnsiString SystemResolverAddress(const AnsiString& resolvConfPath = "/etc/resolv.conf");
