// Main window: the network information tools - host information, route trace, mailbox lookup,
// processor and adapter details, and the URL download into the program folder.
#include "app/Unit1.h"

#include "app/BusyWork.h"

#include "core/FileRetry.h"
#include "core/Launching.h"
#include "core/NetHelpers.h"
#include "core/Qxdlgsrc.h"
#include "core/Startup.h"
#include "core/TextHelpers.h"

#include <QPointer>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>


namespace {

// The files the program keeps in its own folder: a download never takes one of their names.
const char* const kOwnFiles[] = {"words.txt", "redirect_exes.txt", "vavuriviva", "vavuriviva_msgs.log",
                                 "Dirs_Created.txt"};

// The processor's name and clock from /proc/cpuinfo (empty and 0 when it does not say).
void ProcessorDetails(AnsiString& name, long long& mhz) {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  bool haveName = false, haveClock = false;
  while ((!haveName || !haveClock) && std::getline(in, line)) {
    std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    AnsiString key = Trim(AnsiString(line.substr(0, colon)));
    AnsiString value = Trim(AnsiString(line.substr(colon + 1)));
    if (!haveName && key == "model name") {
      name = value;
      haveName = true;
    } else if (!haveClock && key == "cpu MHz") {
      mhz = std::llround(std::strtod(value.c_str(), nullptr));
      haveClock = true;
    }
  }
}

}  // namespace

// The file name a download is saved under: the URL's last part without query or anchor, with
// nothing in it that could name another folder or file; ".htm" when it has no extension.
AnsiString DownloadFileName(const AnsiString& url) {
  AnsiString name = UrlWithoutUserInfo(url);  // a password before the host is never a file's name
  int slash = std::max(LastPos(name, "/"), LastPos(name, "\\"));  // a backslash separates folders too
  if (slash > 0) name = name.SubString(slash + 1, 999);
  if (int q = name.Pos("?")) name = name.SubString(1, q - 1);
  if (int h = name.Pos("#")) name = name.SubString(1, h - 1);
  std::string clean;
  for (char c : name.str())
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F && c != '\\' && c != '/') clean += c;
  for (std::size_t p; (p = clean.find("..")) != std::string::npos;) clean.erase(p, 1);
  while (!clean.empty() && (clean[0] == '.' || clean[0] == ' ')) clean.erase(0, 1);
  if (clean.empty()) clean = "download";
  for (const char* own : kOwnFiles)
    if (SameText(AnsiString(clean), AnsiString(own)) || SameText(ChangeFileExt(AnsiString(clean), ""), own))
      clean = "download-" + clean;
  AnsiString r(clean);
  if (ExtractFileExt(r).IsEmpty()) r += ".htm";
  return r;
}

AnsiString TForm1::HostInfoText(const AnsiString& host) {
  return ReplaceText(LookupHost(host, zcComboBox1->ItemIndex() + 1, true), "\r\n", ", ");
}

void TForm1::BindNetworkTools() {
  ipinfobtn->OnClick = Bind(this, &TForm1::ipinfobtnClick);
  pngbtn->OnClick = Bind(this, &TForm1::pngbtnClick);
  Button2->OnContextPopup = Bind(this, &TForm1::Label2ContextPopup);
  NMTraceRt1->OnHop = Bind(this, &TForm1::NMTraceRt1Hop);
  NMTraceRt1->OnHostUnreachable = Bind(this, &TForm1::NMTraceRt1HostUnreachable);
  NMTraceRt1->OnInvalidHost = Bind(this, &TForm1::NMTraceRt1InvalidHost);
  NMTraceRt1->OnTraceComplete = Bind(this, &TForm1::NMTraceRt1TraceComplete);
  NMTraceRt1->OnAbort = Bind(this, &TForm1::NMTraceRt1Abort);
  DnsQuery1->OnRequestDone = Bind(this, &TForm1::DnsQuery1RequestDone);
  Edit3->OnDblClick = Bind(this, &TForm1::Edit3DblClick);
  Button1->OnClick = Bind(this, &TForm1::Button1Click);
}

void TForm1::ipinfobtnClick(TObject*) {
  Edit3->SetText(HostInfoText(Edit1->Text()));
  Edit3->SetFocus();
  Edit3->SelectAll();
}

void TForm1::pngbtnClick(TObject*) {
  if (TraceRunning) {
    NMTraceRt1->Abort();  // the abort event ends the trace
    return;
  }
  // A click or Enter that comes while the window is closing starts no trace: it would run inside the
  // close and hold the window open until its last hop.
  if (Closing) return;
  ipinfobtnClick(this);
  const AnsiString host = Edit1->Text();
  if (host.IsEmpty()) return;
  TraceRunning = true;
  Memo1->SetFocus();
  Memo1->Lines()->Add("Tracing Route to " + host + " :-");
  Memo1->Repaint();
  NMTraceRt1->Host = host;
  QPointer<TForm1> self(this);
  try {
    NMTraceRt1->Trace();
  } catch (...) {
    TraceEnded();  // a trace that could not start is not running
    // The window was closed while the trace looked its host up: the close ended it, and its failure
    // is no news for a window that has gone.
    if (Closing) return;
    throw;
  }
  // The trace runs inside the call: one still marked running when it returns ended without any of
  // its endings (its hops ran out, or no echo got an answer the trace knows), and says so.
  if (self && TraceRunning) {
    TraceEnded();
    Memo1->Lines()->Add("Trace for Host " + Edit1->Text() + " is Incomplete");
  }
}

void TForm1::NMTraceRt1Hop(TObject*, const AnsiString& Host, int Time1, int Time2, int Time3, int HopNo) {
  AnsiString name = HostInfoText(Host);
  if (Host == PreviousHop && Time1 == -1 && Time2 == -1 && Time3 == -1) {
    pngbtnClick(this);  // the route is stuck: abort
    return;
  }
  PreviousHop = Host;
  if (name.Pos("!!") == 1) name = Host;
  Memo1->Lines()->Add(IntToStr(HopNo) + ") " + name + " (Timings " + IntToStr(Time1) + " " + IntToStr(Time2) + " " +
                      IntToStr(Time3) + ")");
  Memo1->Repaint();
}

// A silent last hop of one trace says nothing about the first hop of the next: each trace looks for
// a stuck route among its own hops only.
void TForm1::TraceEnded() {
  TraceRunning = false;
  PreviousHop = "\x01";
}

void TForm1::NMTraceRt1HostUnreachable(TObject*, const AnsiString&) {
  TraceEnded();
  Memo1->Lines()->Add("Host " + Edit1->Text() + " is Unreachable");
}

void TForm1::NMTraceRt1InvalidHost(TObject*) {
  TraceEnded();
  Memo1->Lines()->Add("Host " + Edit1->Text() + " is Invalid");
}

void TForm1::NMTraceRt1TraceComplete(TObject*) {
  TraceEnded();
  Memo1->Lines()->Add("Trace for Host " + Edit1->Text() + " is Complete");
}

void TForm1::NMTraceRt1Abort(TObject*) {
  TraceEnded();
  if (!Edit1->Text().IsEmpty()) Memo1->Lines()->Add("Trace for Host " + Edit1->Text() + " Aborted");
}

void TForm1::Label2ContextPopup(TObject*, TPoint, bool& Handled) {
  Handled = true;
  // The answer comes later, when the address field may hold another host already.
  MailboxHost = Edit1->Text();
  DnsQuery1->MXLookup(MailboxHost);
}

void TForm1::DnsQuery1RequestDone(TObject*, WORD Error) {
  AnsiString text = "Mailbox Lookup for " + MailboxHost + "\r\n";
  if (Error != 0) {
    text += "Invalid Mailbox Host - Error " + IntToStr(Error) + "\r\n";
  } else {
    bool any = false;
    for (int i = 0; i < DnsQuery1->AnswerCount(); ++i) {
      // A tag indexes the table of its record's kind: an address or name record among the answers
      // has one too, which is no mailbox.
      int tag = DnsQuery1->AnswerTag(i);
      if (tag >= 0 && DnsQuery1->AnswerType(i) == DnsQueryTypeMX) {
        text += "MXPreference : " + IntToStr(DnsQuery1->MXPreference(tag)) + " MXExchange : " +
                DnsQuery1->MXExchange(tag) + "\r\n";
        any = true;
      }
    }
    // A reply without mailboxes says why, from its reply code.
    if (!any) {
      const int code = DnsQuery1->ReplyCode();
      if (code == 3)
        text += "No Mailbox Host - the name does not exist\r\n";
      else if (code == 0)
        text += "No Mailbox Host - the name has no MX record\r\n";
      else
        text += "No Mailbox Host - Reply Code " + IntToStr(code) + "\r\n";
    }
  }
  Memo1->SetSelText(text);
}

void TForm1::Edit3DblClick(TObject*) {
  AnsiString name;
  long long mhz = 0;
  ProcessorDetails(name, mhz);
  Memo1->SetSelText("CPU Details :-\r\n" + Trim(name) + " running at " + Int64ToGroupedText(mhz) +
                    " MHz\r\nNIC Info :-\r\n" + GetNicInfo());
  Memo1->SetFocus();
}

void TForm1::Button1Click(TObject*) {
  if (Closing) return;  // a click during the close's wait: no download inside the close
  AnsiString url = LastDownloadUrl;
  if (!QxgrabstrInstance()->QueryString("Input URL", "Enter Web Address", url)) return;
  LastDownloadUrl = url;
  if (!url.IsEmpty() && url[url.Length()] == '/') {
    url = url.SubString(1, url.Length() - 1);
    LastDownloadUrl = url;
  }
  // The request text gives an "@" in front (the answer as a text) and the broken bar (headers and
  // form data follow) meanings of their own: a typed address is fetched into the file as it stands,
  // with a broken bar in it sent as the character it is.
  const std::size_t ats = url.str().find_first_not_of('@');
  url = ats == std::string::npos ? AnsiString() : AnsiString(url.str().substr(ats));
  const AnsiString request = ReplaceText(url, "\xC2\xA6", "%C2%A6");
  AnsiString path = ProgramFileForWriting(DownloadFileName(url));
  Memo1->SetFocus();
  // The request writes its progress over the caret's line; an added line leaves the caret below
  // it, so that no line of the user's is written over.
  // A password in the address is used for the download, never shown.
  Memo1->Lines()->Add("Downloading " + UrlWithoutUserInfo(url) + " to file " + path + " ...");
  THttpStatus status;
  uint32_t got = 0;
  {
    // The window stays painted and closable while the server takes its time: a close ends the
    // download, which otherwise held the frozen window for as long as a server trickled its answer.
    TBusyWork busy(this);
    got = HttpRequest(request, path, Memo1, &status, false, [&busy] { return busy.KeepAlive(); });
    if (busy.CloseRequested()) return;
  }
  if (!status.IsDocument()) {
    // The server refused, or sent the file elsewhere without saying where: what it sent instead is
    // no download, and an earlier file of that name stays.
    Memo1->Lines()->Add("Not Downloaded - the server answered " +
                        (status.Text.IsEmpty() ? "HTTP " + IntToStr(status.Code) : status.Text));
    return;
  }
  if (got == 0) return;
  Memo1->Lines()->Add("Downloaded Successfully.");
  AnsiString dest = ChooseDestinationFolder("Move", path);
  if (!dest.IsEmpty() && RenameFileRetry(path, dest)) {
    Memo1->Lines()->Add("Renamed " + path + " to " + dest);
    path = dest;
  }
  // A downloaded program is never run: it is opened like any document, and only when asked for.
  if (ConfirmDialog("Launch " + path)) OpenForUser(path, true);
}
