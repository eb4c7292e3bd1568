/*
 * Builds the main window and runs its start-up and shut-down. The constructor lays out every
 * control and non-visual component, allocates the owned string lists and lock, and starts reading
 * words.txt on a worker thread when the file exists. Timer3 then runs the deferred start-up once:
 * it takes the loaded list, picks the DNS resolver and enables Timer1. A close request sets
 * Closing, stops the timers, closes connections and devices, waits for pending handlers and frees
 * the lists. The destructor repeats those steps, and FreeLists' flag keeps anything from being
 * freed twice.
 */
#include "app/Unit1.h"

#include "app/HelpText.h"
#include "app/ResultLabel.h"
#include "app/Unit2.h"
#include "app/WaveCapture.h"
#include "app/WordSolver.h"
#include "core/FileRetry.h"
#include "core/Startup.h"
#include "net/WSocketResolve.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>

TForm1* Form1 = nullptr;

namespace {
template <class T>
T* Make(TForm1* form, QWidget* parent, const char* name, int l, int t, int w, int h) {
  return MakeControl<T>(form, parent, name, l, t, w, h);
}
}  // namespace

TForm1::TForm1(TComponent* Owner) : TForm(Owner) {
  // BuildLayout must run first, because the lines below use Timer3 and other components that it
  // creates.
  BuildLayout();
  WordResults = AnsiString();
  ReportTagText = AnsiString();
  SetTop(20);
  // The height is the screen height less 170, kept within 450..900: a 1080-pixel screen gives 900,
  // and a 600-pixel screen gives 450.
  SetHeight(std::min(900, std::max(450, Screen->Height() - 170)));
  TraceRunning = CalcUsed = Closing = WaveInOpen = false;
  // Application may be null, so the hint timings are set only when it exists.
  if (Application) {
    Application->HintPause = 10;
    Application->HintHidePause = 15000;
    Application->HintShortPause = 1;
  }
  // These are owned raw pointers that FreeLists deletes; Timer3Timer may swap WordList for the
  // preloaded list.
  CodecDriverIds = new TStringList;
  CodecTagCounts = new TStringList;
  ReportLines = new TStringList;
  WaveLock = new TCriticalSection;
  WordList = new TStringList;
  AnsiString words = ProgramFolder + "words.txt";
  // The preload starts only if the file exists now. Otherwise wordPreload_ stays invalid, and
  // Timer3Timer reads the file itself if it finds it then.
  if (FileExists(words))
    wordPreload_ = std::async(std::launch::async, [words] {
      auto l = std::make_unique<TStringList>();
      LoadWordList(*l, words);
      return l;
    });
  // Timer3 was created disabled; enabling it here runs the start-up after the constructor has
  // returned.
  Timer3->SetEnabled(true);
}

TForm1::~TForm1() {
  // These steps also run in FormCloseQuery; the flag in FreeLists makes the second call do
  // nothing. Clearing Form1 leaves no global pointer to a destroyed window.
  CloseWaveIn();
  ReleaseFileLock();
  FreeLists();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::BuildLayout() {
  Name = "Form1";
  SetCaption("QX's Calculator, Font Previewer, Anagram/Crossword Solver, Comms Console");
  SetBounds(Left(), Top(), 645, 450);
  Position = poScreenCenter;
  KeyPreview = true;
  OnCloseQuery = Bind(this, &TForm1::FormCloseQuery);
  OnResize = Bind(this, &TForm1::FormResize);

  StatusBar1 = Make<TStatusBar>(this, this, "StatusBar1", 0, 430, 645, 20);
  StatusBar1->SetAlign(alBottom);
  // A single panel 1280 wide covers the whole status bar even on wide windows.
  StatusBar1->AddPanel().Width = 1280;

  Panel1 = Make<TPanel>(this, this, "Panel1", 0, 0, 645, 295);
  Panel1->SetAlign(alTop);
  Panel2 = Make<TPanel>(this, this, "Panel2", 449, 295, 196, 135);
  Panel2->SetAlign(alRight);
  // The memo fills whatever is left between Panel1 at the top, Panel2 at the right and the status
  // bar at the bottom.
  zcMemo1 = Make<TzcMemo>(this, this, "zcMemo1", 0, 295, 449, 135);
  zcMemo1->SetFrameStyle(zcetFlatThickFrame);
  zcMemo1->SetFrameColor(clMaroon);
  zcMemo1->SetAlign(alClient);
  zcMemo1->SetHideSelection(false);
  zcMemo1->MaxLength = 40000;
  zcMemo1->SetScrollBars(ssBoth);
  zcMemo1->SetWordWrap(false);
  zcMemo1->SetColor(clWhite);
  {
    TFont f = zcMemo1->Font();
    f.Name = "Arial";
    f.SetSize(10);
    f.Color = clBlack;
    zcMemo1->SetFont(f);
  }
  zcMemo1->Lines()->BeginUpdate();
  // This memo holds the full help text, while the find dialog shows only the part from "Time
  // Savers" on.
  for (int i = 0; i < kHelpLineCount; ++i) zcMemo1->Lines()->Add(kHelpLines[i]);
  zcMemo1->Lines()->EndUpdate();
  zcMemo1->SetSelStart(0);

  zcFontListBox1 = Make<TzcFontListBox>(this, Panel2, "zcFontListBox1", 0, 0, 196, 135);
  zcFontListBox1->SetAlign(alClient);
  zcFontListBox1->SetAnchors(akLeft | akTop | akRight | akBottom);
  {
    TFont f = zcFontListBox1->Font();
    f.Name = "Arial";
    f.Height = -11;
    zcFontListBox1->SetFont(f);
  }
  zcFontListBox1->OnChange = Bind(this, &TForm1::zcFontListBox1Change);

  QWidget* p = Panel1;
  // Left column: calculator, factoriser, regular-expression tester, font size and colour.
  z3DLabel3 = Make<Tz3DLabel>(this, p, "z3DLabel3", 6, 4, 210, 18);
  z3DLabel3->SetCaption("Calculator");
  zcButtonEdit1 = Make<TzcButtonEdit>(this, p, "zcButtonEdit1", 6, 24, 210, 22);
  zcShapeGradBtn1 = Make<TzcShapeGradBtn>(this, p, "zcShapeGradBtn1", 6, 50, 66, 29);
  zcShapeGradBtn1->SetShape(sbCircle);
  zcShapeGradBtn1->SetColor(clYellow);
  zcShapeGradBtn1->SetEndColor(clAqua);
  zcShapeGradBtn1->SetFillType(gHorz);
  zcShapeGradBtn1->SetDefaultLook(dlfNone);
  {
    TzcTextSize box;
    box.SetLeft(1);
    box.SetTop(1);
    box.SetWidth(62);
    box.SetHeight(25);
    zcShapeGradBtn1->SetTextSize(&box);
  }
  zcShapeGradBtn1->SetCaption("&Copy Result");
  {
    TFont f = zcShapeGradBtn1->Font();  // small enough for the whole caption on the 66 x 29 button
    f.Name = "Sans Serif";
    f.SetSize(7);
    zcShapeGradBtn1->SetFont(f);
  }
  z3DLabel2 = Make<TResultLabel>(this, p, "z3DLabel2", 76, 50, 140, 44);
  z3DLabel2->SetAutoSize(false);
  z3DLabel2->SetCaption("Result is :-");
  zGradBtn1 = Make<TzGradBtn>(this, p, "zGradBtn1", 6, 98, 80, 24);
  zGradBtn1->SetCaption("Factorise");
  zGradBtn1->SetColor(clBlue);
  zGradBtn1->SetEndColor(clYellow);
  zGradBtn1->SetFillType(gHorz);
  zGradBtn1->SetShadowColor(clGray);
  z3DLabel1 = Make<TFactorLabel>(this, p, "z3DLabel1", 6, 126, 210, 60);
  z3DLabel1->SetAutoSize(false);
  z3DLabel1->SetCaption("Factorises as");
  z3DLabel1->SetWordWrap(true);
  // zCalc1 is created with no position; the form owns it.
  zCalc1 = new TzCalc(this);
  zCalc1->Name = "zCalc1";
  randnos = Make<TComboBox>(this, p, "randnos", 6, 190, 210, 22);
  zcButtonEdit2 = Make<TzcButtonEdit>(this, p, "zcButtonEdit2", 6, 216, 111, 22);
  zcSpinEdit1 = Make<TzcSpinEdit>(this, p, "zcSpinEdit1", 6, 249, 60, 22);
  zcSpinEdit1->SetMinValue(1);
  zcSpinEdit1->SetMaxValue(900);
  zcSpinEdit1->SetValue(10);
  zcSpinEdit1->SetFrameStyle(zcetFlatThickFrame);
  zcSpinEdit1->OnChange = Bind(this, &TForm1::zcSpinEdit1Change);
  zcColorComboBox1 = Make<TzcColorComboBox>(this, p, "zcColorComboBox1", 70, 249, 146, 22);
  zcColorComboBox1->SetColorValue(13499135);
  zcColorComboBox1->OnChange = Bind(this, &TForm1::zcColorComboBox1Change);

  // Middle: the central output and command area.
  Memo1 = Make<TMemo>(this, p, "Memo1", 222, 4, 212, 286);
  Memo1->SetScrollBars(ssVertical);
  Memo1->SetAnchors(akLeft | akTop | akRight | akBottom);
  {
    TFont f = Memo1->Font();
    f.Name = "Tahoma";
    f.SetSize(10);
    Memo1->SetFont(f);
  }

  // Right column: network tools, console, meters and clock.
  auto right = [&](auto* c) { c->SetAnchors(akTop | akRight); return c; };
  Edit1 = right(Make<TEdit>(this, p, "Edit1", 478, 4, 163, 22));
  Edit2 = right(Make<TEdit>(this, p, "Edit2", 478, 30, 80, 22));
  Edit2->SetCaption("pop3");
  CheckBox1 = right(Make<TCheckBox>(this, p, "CheckBox1", 564, 30, 77, 22));
  CheckBox1->SetCaption("Autoscan");
  zcComboBox1 = right(Make<TzcComboBox>(this, p, "zcComboBox1", 478, 56, 163, 22));
  zcComboBox1->SetStyle(csDropDownList);
  zcComboBox1->SetDropDownCount(5);
  zcComboBox1->SetItemHeight(14);
  for (const char* s : {"Stream Socket", "Datagram Socket", "Raw-Protocol Interface", "Reliably-Delivered Message",
                        "Sequenced Packet Stream"})
    zcComboBox1->Items()->Add(s);
  zGradBtn2 = right(Make<TzGradBtn>(this, p, "zGradBtn2", 478, 82, 163, 24));
  zGradBtn2->SetCaption("Connect and Talk");
  zGradBtn2->SetColor(clOlive);
  zGradBtn2->SetEndColor(clAqua);
  zGradBtn2->SetFillType(gHorz);
  zGradBtn2->SetMultipleLines(true);
  zGradBtn2->SetShadowColor(clGray);
  ipinfobtn = right(Make<TBitBtn>(this, p, "ipinfobtn", 478, 110, 40, 24));
  ipinfobtn->SetCaption("IP");
  ipinfobtn->SetHint("Host information");
  pngbtn = right(Make<TBitBtn>(this, p, "pngbtn", 522, 110, 40, 24));
  pngbtn->SetCaption("Trace");
  pngbtn->SetHint("Trace the route to the host");
  Button1 = right(Make<TButton>(this, p, "Button1", 566, 110, 75, 24));
  Button1->SetCaption("Get File");
  Button2 = right(Make<TButton>(this, p, "Button2", 478, 138, 80, 24));
  Button2->SetCaption("IP/Host");
  Edit3 = right(Make<TEdit>(this, p, "Edit3", 478, 166, 163, 22));
  Edit3->SetReadOnly(true);
  vuon = right(Make<TCheckBox>(this, p, "vuon", 438, 275, 40, 20));
  vuon->SetCaption("VU");
  BuildMeters(p);

  ListBox1 = Make<TListBox>(this, p, "ListBox1", 0, 0, 10, 10);
  ListBox1->SetVisible(false);
  ListBox2 = Make<TListBox>(this, p, "ListBox2", 0, 0, 10, 10);
  ListBox2->SetVisible(false);

  ClientSocket1 = new TClientSocket(this);
  ClientSocket1->Name = "ClientSocket1";
  // A blocking client on port 110, the port of the "pop3" service name preset in Edit2.
  ClientSocket1->ClientType = ctBlocking;
  ClientSocket1->Port = 110;
  NMTraceRt1 = new TNMTraceRt(this);
  NMTraceRt1->Name = "NMTraceRt1";
  NMTraceRt1->PacketSize = 32;
  NMTraceRt1->TimeOut = 3000;
  NMTraceRt1->SetMaxHops(90);
  DnsQuery1 = new TDnsQuery(this);
  DnsQuery1->Name = "DnsQuery1";
  DnsQuery1->SetPort("53");
  DnsQuery1->SetProto("udp");
  DnsQuery1->SetMultiThreaded(false);
  OpenDialog = new TOpenDialog(this);
  OpenDialog->Name = "OpenDialog";
  OpenDialog->Filter =
      "Movies / Animations|*.avi;*.mpg;*.mpeg;*.m1v;*.wmv;*.asf;*.rm;*.qt;*.mov;*.asx;*.ram|"
      "Music / Sound|*.mid*;*.wav;*.mp3;*.mp2;*.wma;*.au;*.aif*;*.rmi;*.snd;*.cda;*.ra;*.ogg|All Files|*.*";
  OpenDialog->FilterIndex = 2;
  OpenDialog->AllowMultiSelect = true;
  Timer1 = new TTimer(this);
  Timer1->Name = "Timer1";
  // Timer1 stays off until the deferred start-up has finished.
  Timer1->SetInterval(595);
  Timer1->SetEnabled(false);
  Timer3 = new TTimer(this);
  Timer3->Name = "Timer3";
  Timer3->SetInterval(200);
  Timer3->SetEnabled(false);
  // Timer3Timer disables Timer3 as its first step, so it fires only once.
  Timer3->OnTimer = Bind(this, &TForm1::Timer3Timer);
  BindCalculator();
  BindSolverTools();
  BindConsole();
  BindNetworkTools();
  BindSoundTools();
  BindSmallTools();
}

AnsiString SystemResolverAddress(const AnsiString& resolvConfPath) {
  TStringList lines;
  try {
    // If the file cannot be read, the loopback address is returned.
    lines.LoadFromFile(resolvConfPath);
  } catch (const Exception&) {
    return "127.0.0.1";
  }
  AnsiString first;
  for (int i = 0; i < lines.Count(); ++i) {
    AnsiString l = lines[i].Trim();
    if (l.SubString(1, 10) != "nameserver" || l.Length() < 12 || (l[11] != ' ' && l[11] != '\t')) continue;
    AnsiString addr = l.SubString(12, l.Length()).Trim();
    int sp = addr.Pos(" ");
    // Only the first word after the keyword is kept.
    if (sp > 0) addr = addr.SubString(1, sp - 1);
    int pct = addr.Pos("%");  // an IPv6 zone is not part of the address
    if (pct > 0) addr = addr.SubString(1, pct - 1);
    // The first dotted IPv4 address is returned at once. Any other entry is only remembered as the
    // fallback, so "fe80::1%eth0" becomes "fe80::1" if no IPv4 server follows.
    if (WSocketIsDottedIP(addr)) return addr;
    if (first.IsEmpty()) first = addr;
  }
  return first.IsEmpty() ? AnsiString("127.0.0.1") : first;
}

// The preview font: the system's default sans-serif family, which is always installed.
static AnsiString DefaultPreviewFont() {
  QFontInfo info(QFontDatabase::systemFont(QFontDatabase::GeneralFont));
  return AnsiString(info.family().toUtf8().constData());
}

void TForm1::Timer3Timer(TObject*) {
  Timer3->SetEnabled(false);
  // Closing is already set if the window was closed before the timer fired; then none of the
  // start-up runs.
  if (Closing) return;
  AnsiString path = ProgramFolder + "words.txt";
  // These steps run after construction: text focus, preview font, first socket type, resolver, and
  // a first run of the colour handler.
  zcButtonEdit1->SetFocus();
  zcFontListBox1->SetFontName(DefaultPreviewFont());
  zcComboBox1->SetItemIndex(0);
  ResolverAddress = SystemResolverAddress();
  DnsQuery1->SetAddr(ResolverAddress);
  zcColorComboBox1Change(zcColorComboBox1);
  if (FileExistsRetry(path)) {
    try {
      // get() waits for the worker thread and rethrows anything LoadWordList threw there, so
      // failures from either path reach the same catch. The empty list made in the constructor is
      // replaced.
      if (wordPreload_.valid()) {
        std::unique_ptr<TStringList> l = wordPreload_.get();
        delete WordList;
        WordList = l.release();
      } else {
        // No preload was started because the file was missing at construction, so it is read here
        // on the GUI thread.
        LoadWordList(*WordList, path);
      }
    } catch (const Exception& e) {
      WordListUnreadable = true;
      ReportMessage("Could not load the word list " + path + "\r\n" + e.Message);
      if (Closing) return;  // the window was closed while the message was on screen
    }
  }
  // Timer1 and Started are set only when the start-up was not cut short by closing.
  Timer1->SetEnabled(true);
  Started = true;
}

void TForm1::FormResize(TObject*) {
  // Panel1 keeps two thirds of the window height: 900 gives 600 and 450 gives 300.
  if (Panel1) Panel1->SetHeight(Height() * 300 / 450);
}

void TForm1::FreeLists() {
  // Called from both FormCloseQuery and the destructor. The pointers are set to null, so later
  // code sees no list rather than a freed one.
  if (listsFreed_) return;
  listsFreed_ = true;
  delete CodecDriverIds;
  CodecDriverIds = nullptr;
  delete CodecTagCounts;
  CodecTagCounts = nullptr;
  delete ReportLines;
  ReportLines = nullptr;
  delete WaveLock;
  WaveLock = nullptr;
  delete WordList;
  WordList = nullptr;
  // The four global lists are freed here as well and set to null.
  for (TStringList** g : {&GlobalStrings1, &GlobalStrings2, &GlobalStrings3, &GlobalStrings4}) {
    delete *g;
    *g = nullptr;
  }
}

void TForm1::FormCloseQuery(TObject*, bool& CanClose) {
  // Closing is always allowed; the shut-down work below runs only on the first request.
  CanClose = true;
  if (Closing) return;  // the window is already on its way out: nothing is freed twice
  Closing = true;
  // The timers stop first, so no start-up or Timer1 tick runs during the wait below.
  Timer1->SetEnabled(false);
  Timer3->SetEnabled(false);
  // Let a running trace or the wave-input callback see the flag before anything is closed (800 ms),
  // then give the closed devices a moment (50 ms) before their lists go.
  DisconnectSocket();  // the console's wait loop sees it within the wait and ends
  if (Form2) Form2->Close();  // the media window goes with the program: its player reports nothing more
  ReleaseFileLock();
  WaitWithMessages(800 + 50);
  // After the wait, a trace that is still running is aborted before the capture device is closed.
  if (TraceRunning) NMTraceRt1->Abort();
  CloseWaveIn();
  // The lists are freed once, after the wait: a handler that ran inside it found them intact.
  FreeLists();
}
