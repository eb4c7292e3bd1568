// Main window: the comms console - connect to a host and port (or service name), show what the
// service sends, send typed lines, scan upwards for a port that accepts, disconnect.
#include "app/Unit1.h"

#include "core/NetHelpers.h"
#include "core/Startup.h"
#include "core/TextHelpers.h"
#include "platform/ClientSocket.h"
#include "platform/Messages.h"
#include "platform/Winsock.h"

#include <QElapsedTimer>

#include <cstdio>
#include <set>

namespace {

constexpr int kFirstRead = 9999998;  // what the greeting may hold at most
constexpr int kReplyRead = 999998;   // what one reply may hold at most

// The memo shows text: a NUL byte of the peer's data appears as the symbol for NUL.
AnsiString Showable(const std::string& data) {
  std::string r;
  r.reserve(data.size());
  for (char c : data) {
    if (c == '\0')
      r += "\xE2\x90\x80";
    else
      r += c;
  }
  return AnsiString(std::move(r));
}

// How many bytes the UTF-8 character begun at the end of data still lacks (0 when it ends whole).
std::size_t MissingUtf8Bytes(const std::string& data) {
  for (std::size_t back = 1; back <= 3 && back <= data.size(); ++back) {
    const unsigned char c = static_cast<unsigned char>(data[data.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: its lead byte is further back
    const std::size_t length = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xC0 && c < 0xE0 ? 2 : 1;
    return length > back ? length - back : 0;
  }
  return 0;
}

// The WinSock number between the first "(" and the following ")" of a socket error message; 0 if none.
int CodeInMessage(const AnsiString& message) {
  int open = message.Pos("(");
  if (open == 0) return 0;
  AnsiString rest = message.SubString(open + 1, message.Length());
  int close = rest.Pos(")");
  if (close == 0) return 0;
  int code = 0;
  return std::sscanf(rest.SubString(1, close - 1).c_str(), "%d", &code) == 1 ? code : 0;
}

bool IsDotted(const AnsiString& host) {
  int a, b, c, d;
  if (std::sscanf(host.c_str(), "%d.%d.%d.%d", &a, &b, &c, &d) != 4) return false;
  for (int v : {a, b, c, d})
    if (v < 0 || v > 255) return false;
  return true;
}

// The windows whose console is trying ports right now, for as long as their connect handler runs.
class ConnectingMark {
public:
  explicit ConnectingMark(const TForm1* form) : form_(form) { Forms().insert(form); }
  ~ConnectingMark() { Forms().erase(form_); }
  static bool Holds(const TForm1* form) { return Forms().count(form) != 0; }

private:
  static std::set<const TForm1*>& Forms() {
    static std::set<const TForm1*> forms;
    return forms;
  }
  const TForm1* form_;
};

bool AllDigits(const AnsiString& s) {
  for (char c : s.str())
    if (c < '0' || c > '9') return false;
  return !s.IsEmpty();
}

}  // namespace

void TForm1::BindConsole() {
  ClientSocket1->OnError = Bind(this, &TForm1::ClientSocket1Error);
  zGradBtn2->OnClick = Bind(this, &TForm1::BitBtn1Click);
  Button2->OnClick = Bind(this, &TForm1::Label2Click);
}

void TForm1::DisconnectSocket() {
  if (ClientSocket1->Active()) ClientSocket1->Close();
}

void TForm1::ClientSocket1Error(TObject*, TCustomWinSocket*, TErrorEvent, int& ErrorCode) { ErrorCode = 0; }

// Reads what the peer has sent, up to limit bytes, and inserts it at the caret of Memo1. Data that
// keeps coming is read on while it follows within a moment, but for no longer than one waits for an
// answer: a peer that sends a little at a time does not hold the window; the rest waits for the
// next read. False when the peer has closed.
bool TForm1::ConsoleReceive(int limit) {
  std::string data;
  bool closed = false;
  QElapsedTimer reading;
  reading.start();
  while (static_cast<int>(data.size()) < limit) {
    std::string block(static_cast<std::size_t>(std::min(limit - static_cast<int>(data.size()), 1 << 20)), '\0');
    int n = ConsoleStream->Read(block.data(), static_cast<int>(block.size()));
    if (n <= 0) {
      closed = data.empty() || !ClientSocket1->Active() || ClientSocket1->Socket()->PeerClosed();
      break;
    }
    data.append(block.data(), static_cast<std::size_t>(n));
    if (reading.elapsed() >= ConsoleWaits.ReplyMs) break;
    if (!ConsoleStream->WaitForData(ConsoleWaits.FollowMs)) break;
  }
  // A character that the bound (or the time) cut in two is completed from what follows at once, so
  // that neither half is shown as a replacement character; at most three bytes more are read.
  for (std::size_t missing = closed ? 0 : MissingUtf8Bytes(data);
       missing > 0 && ConsoleStream->WaitForData(ConsoleWaits.FollowMs);) {
    char tail[3];
    const int n = ConsoleStream->Read(tail, static_cast<int>(missing));
    if (n <= 0) break;
    data.append(tail, static_cast<std::size_t>(n));
    missing -= static_cast<std::size_t>(n);
  }
  if (!data.empty()) {
    Memo1->SetSelText(Showable(data));
    Memo1->Repaint();
  }
  return !closed;
}

void TForm1::ConsolePeerClosed() {
  Memo1->Lines()->Add("Connection closed by " + ClientSocket1->Socket()->RemoteAddress());
  DisconnectSocket();
}

void TForm1::BitBtn1Click(TObject*) {
  if (zGradBtn2->Caption() == "Disconnect") {
    zGradBtn2->SetCaption("Connect and Talk");
    DisconnectSocket();
    return;
  }
  // A click that comes while the window is closing (its close waits a moment with messages) would
  // connect inside the close and hold the window open for as long as the connection lasts.
  if (Closing) return;
  // The click (or Enter in the port field) came in between two ports of a running scan: a second
  // scan inside this one would leave this one to go on afterwards and connect again by itself.
  if (ConnectingMark::Holds(this)) return;
  const ConnectingMark connecting(this);
  const AnsiString host = Edit1->Text();
  const bool dotted = IsDotted(host);
  const AnsiString portText = Edit2->Text();
  int port;
  if (AllDigits(portText) && portText.Length() <= 9) {
    port = StrToInt(portText);
  } else if (AllDigits(portText) || portText.IsEmpty()) {
    port = StrToInt(portText);  // an empty or huge number: the conversion error is shown
  } else {
    port = ClientSocket1->LookupPort(portText);
    Edit2->SetText(IntToStr(port));
  }
  if (port < 1 || port > 65535) {
    ReportMessage("Port " + portText + " is not between 1 and 65535");
    return;
  }
  const int firstPort = port;
  DisconnectSocket();
  ClientSocket1->Host = dotted ? AnsiString() : host;
  ClientSocket1->Address = dotted ? host : AnsiString();
  bool ok;
  bool scanOn = true;
  do {
    ClientSocket1->Port = port;
    ClientSocket1->ConnectTimeout = ConsoleWaits.ConnectMs;
    ok = true;
    AnsiString line;
    int code = 0;
    try {
      ClientSocket1->Open();
      zGradBtn2->SetCaption("Disconnect");
      Edit3->SetText("Local IP=" + ClientSocket1->Socket()->LocalAddress() + ": " + HostInfoText(host));
      Edit3->Repaint();
      Memo1->SetFocus();
      delete ConsoleStream;
      ConsoleStream = new TWinSocketStream(ClientSocket1->Socket(), ConsoleWaits.StreamMs);
      if (ConsoleStream->WaitForData(ConsoleWaits.GreetingMs)) {
        if (!ConsoleReceive(kFirstRead)) ConsolePeerClosed();
      } else {
        Memo1->Lines()->Add("Nothing to read in 5 seconds");
      }
      // Connected: the user sends lines and may disconnect, or close the window, meanwhile.
      while (ClientSocket1->Active()) {
        WaitWithMessages(ConsoleWaits.PumpMs);
        if (!ClientSocket1->Active() || !ClientSocket1->Socket()->PeerShutDown()) continue;
        // The service has closed or reset the connection: a last line it sent first (a time-out's
        // farewell) is shown before the close.
        if (!ConsoleStream->WaitForData(0) || !ConsoleReceive(kReplyRead)) ConsolePeerClosed();
      }
      delete ConsoleStream;
      ConsoleStream = nullptr;
      zGradBtn2->SetCaption("Connect and Talk");
    } catch (const ESocketError& e) {
      code = CodeInMessage(e.Message);
      line = code != 0 ? SocketErrorText(code) : "!! " + e.Message;
    } catch (const Exception& e) {
      line = "!! " + e.Message;
    }
    if (!line.IsEmpty()) {
      delete ConsoleStream;
      ConsoleStream = nullptr;
      zGradBtn2->SetCaption("Connect and Talk");
      Memo1->Lines()->Add(line);
      if (line.Pos("!!") == 1) {
        ok = false;
        // Only a port that refused or did not answer is worth the next one; a failed look-up or a
        // broken session would fail the same way on every port.
        scanOn = code == WSAECONNREFUSED || code == WSAETIMEDOUT;
        if (scanOn && port < 65535) {
          ++port;
          Edit2->SetText(IntToStr(port));
        }
      }
    }
    DisconnectSocket();
    ProcessMessages();
  } while (CheckBox1->Checked() && !ok && scanOn && port <= 0xFFFE && !Closing);
  DisconnectSocket();
  if (!ok) {
    ClientSocket1->Port = firstPort;
    Edit2->SetText(IntToStr(firstPort));
  }
  if (!Closing) Edit1->SetFocus();
}

void TForm1::ConsoleSend(int caretLine) {
  const AnsiString line = ReplaceText(Memo1->Lines()->Get(caretLine), ";", "\r\n");
  const std::string out = (line + "\r\n").str();
  int n = ConsoleStream ? ConsoleStream->Write(out.data(), static_cast<int>(out.size())) : 0;
  Memo1->Lines()->Add(Int64ToGroupedText(n) + " bytes sent\r\n");
  Memo1->Repaint();
  if (!ClientSocket1->Active() || !ConsoleStream) return;
  if (ConsoleStream->WaitForData(ConsoleWaits.ReplyMs)) {
    if (!ConsoleReceive(kReplyRead)) ConsolePeerClosed();
  } else {
    Memo1->Lines()->Add("Not ready to read after 10 seconds\r\n");
  }
}

void TForm1::Label2Click(TObject*) {
  if (!Memo1->Lines()->Text().IsEmpty()) {
    ConsoleKeptText = Memo1->Caption();
    Memo1->Clear();
  } else {
    Memo1->SetCaption(ConsoleKeptText);
  }
  Memo1->SetFocus();
}
