#include "net/DnsQuery.h"

#include <arpa/inet.h>
#include <cstring>
#include <random>
#include <sys/random.h>

namespace {

WORD RandomId() {
  uint16_t v = 0;
  if (getrandom(&v, sizeof v, 0) == static_cast<ssize_t>(sizeof v)) return v;
  std::random_device rd;
  return static_cast<WORD>(rd());
}

constexpr std::size_t kStreamSize = 2 + 65535;

constexpr UINT WM_DNS_TIMEOUT = WM_USER + 60;

// The query's socket also takes the query's time-out, which comes to its window.
class TDnsQuerySocket : public TWSocket {
public:
  TDnsQuerySocket() : TWSocket(nullptr) {}
  std::function<void(WPARAM Serial)> OnTimeOut;

  void WndProc(TMessage& Msg) override {
    if (Msg.Msg != WM_DNS_TIMEOUT) {
      TWSocket::WndProc(Msg);
      return;
    }
    const std::shared_ptr<bool> alive = FAlive;
    try {
      if (OnTimeOut) OnTimeOut(Msg.WParam);
    } catch (Exception& E) {
      if (*alive) HandleBackGroundException(E);
    }
  }
};

}  // namespace

TDnsQuery::TDnsQuery(TComponent* Owner)
    : TComponent(Owner), FResponse(65535), FStream(kStreamSize), FAlive(std::make_shared<bool>(true)) {
  auto socket = std::make_unique<TDnsQuerySocket>();
  // Counted as an event of the socket, like its others: a handler may free the query from the report.
  socket->OnTimeOut = [this](WPARAM Serial) {
    TDnsQuery* self = this;
    TEventScope scope(self);
    self->TimedOut(Serial);
  };
  FWSocket = std::move(socket);
  FReply.AnswerTag.fill(-1);
}

TDnsQuery::~TDnsQuery() {
  *FAlive = false;
  CancelDelayedMessage(FTimeOutMessage);
  static_cast<TDnsQuerySocket*>(FWSocket.get())->OnTimeOut = nullptr;
  FWSocket->OnDataAvailable = nullptr;
  FWSocket->OnSessionConnected = nullptr;
  FWSocket->OnSessionClosed = nullptr;
  // Freed from inside one of its own events (an OnRequestDone handler that frees the query), the
  // socket is still running that event: it is closed now and frees itself from the message loop.
  if (FInSocketEvent > 0) {
    FWSocket->Abort();
    FWSocket.release()->Release();
  }
}

void TDnsQuery::BindSocketEvents() {
  auto guarded = [this](auto fn) {
    return [this, fn](TObject* Sender, WORD Error) {
      // Everything this closure holds is copied first: a query started from inside the event
      // binds new handlers, which frees this closure while it still runs.
      TDnsQuery* self = this;
      TEventScope scope(self);
      (self->*fn)(Sender, Error);
    };
  };
  FWSocket->OnDataAvailable = guarded(&TDnsQuery::WSocketDataAvailable);
  FWSocket->OnSessionConnected = guarded(&TDnsQuery::WSocketSessionConnected);
  FWSocket->OnSessionClosed = guarded(&TDnsQuery::WSocketSessionClosed);
}

void TDnsQuery::SetProto(const AnsiString& Value) {
  AnsiString p = Value.LowerCase();
  if (p != "tcp" && p != "udp") throw Exception("TDnsQuery accept only TCP or UDP protocol");
  FProto = Value;
}

bool TDnsQuery::IsTcp() const { return SameText(FProto, "tcp"); }

bool TDnsQuery::MultiThreaded() const { return FWSocket ? FWSocket->MultiThreaded : false; }

void TDnsQuery::SetMultiThreaded(bool Value) {
  if (FWSocket) FWSocket->MultiThreaded = Value;
}

AnsiString TDnsQuery::AnswerName(int i) const {
  return i >= 0 && i < DnsMaxAnswers ? FReply.AnswerName[static_cast<std::size_t>(i)] : AnsiString();
}
WORD TDnsQuery::AnswerType(int i) const {
  return i >= 0 && i < DnsMaxAnswers ? FReply.AnswerType[static_cast<std::size_t>(i)] : WORD(0);
}
WORD TDnsQuery::AnswerClass(int i) const {
  return i >= 0 && i < DnsMaxAnswers ? FReply.AnswerClass[static_cast<std::size_t>(i)] : WORD(0);
}
uint32_t TDnsQuery::AnswerTTL(int i) const {
  return i >= 0 && i < DnsMaxAnswers ? FReply.AnswerTTL[static_cast<std::size_t>(i)] : 0u;
}
int32_t TDnsQuery::AnswerTag(int i) const {
  return i >= 0 && i < DnsMaxAnswers ? FReply.AnswerTag[static_cast<std::size_t>(i)] : -1;
}
WORD TDnsQuery::MXPreference(int i) const {
  return i >= 0 && i < DnsMaxMX ? FReply.MXPreference[static_cast<std::size_t>(i)] : WORD(0);
}
AnsiString TDnsQuery::MXExchange(int i) const {
  return i >= 0 && i < DnsMaxMX ? FReply.MXExchange[static_cast<std::size_t>(i)] : AnsiString();
}
in_addr TDnsQuery::Address(int i) const {
  in_addr a{};
  if (i >= 0 && i < DnsMaxA) a.s_addr = FReply.Address[static_cast<std::size_t>(i)];
  return a;
}
AnsiString TDnsQuery::Hostname(int i) const {
  return i >= 0 && i < DnsMaxPTR ? FReply.Hostname[static_cast<std::size_t>(i)] : AnsiString();
}

int TDnsQuery::BuildRequestHeader(uint8_t* Dst, WORD ID, int OPCode, bool Recursion, WORD QDCount, WORD ANCount,
                                  WORD NSCount, WORD ARCount) {
  return DnsBuildRequestHeader(Dst, ID, OPCode, Recursion, QDCount, ANCount, NSCount, ARCount);
}

int TDnsQuery::BuildQuestionSection(uint8_t* Dst, const AnsiString& QName, WORD QType, WORD QClass) {
  return DnsBuildQuestionSection(Dst, QName, QType, QClass);
}

WORD TDnsQuery::MXLookup(const AnsiString& Domain) { return StartQuery(Domain, DnsQueryTypeMX); }
WORD TDnsQuery::ALookup(const AnsiString& Domain) { return StartQuery(Domain, DnsQueryTypeA); }
WORD TDnsQuery::PTRLookup(const AnsiString& IP) { return StartQuery(ReverseIP(IP) + ".in-addr.arpa", DnsQueryTypePTR); }
WORD TDnsQuery::QueryAny(const AnsiString& Domain, int QType) {
  return StartQuery(Domain, static_cast<WORD>(QType & 0xFFFF));
}

WORD TDnsQuery::StartQuery(const AnsiString& Name, WORD QType) {
  // Every query gets an unpredictable identifier, so that a forged reply has to guess it. It is
  // returned from a copy: the query may report before this returns, and its handler may free the
  // component or start another query.
  const WORD id = FID = RandomId();
  if (!DnsNameIsValid(Name)) {
    StopWaiting();
    FWSocket->OnDataAvailable = nullptr;
    FWSocket->OnSessionClosed = nullptr;
    FWSocket->Abort();
    TriggerRequestDone(WSAEINVAL);
    return id;
  }
  FQueryLen = BuildRequestHeader(FQueryBuf, FID, 0, true, 1, 0, 0, 0);
  FQueryLen += BuildQuestionSection(FQueryBuf + FQueryLen, Name, QType, DnsClassIN);
  SendQuery();
  return id;
}

void TDnsQuery::SendQuery() {
  FResponseLen = -1;
  FStreamStart = FStreamHave = 0;
  StopWaiting();
  FWSocket->OnDataAvailable = nullptr;
  FWSocket->OnSessionClosed = nullptr;
  FWSocket->Abort();
  BindSocketEvents();
  // The server is resolved once here; the socket is given its dotted address, and a reply is
  // accepted only from that address and port.
  AnsiString addr = FAddr;
  FServerAddr = 0;
  FServerPort = 0;
  try {
    if (!FAddr.Trim().IsEmpty()) {
      FServerAddr = WSocketResolveHost(FAddr);
      in_addr a{};
      a.s_addr = FServerAddr;
      addr = WSocket_inet_ntoa(a);
    }
    if (!FPort.Trim().IsEmpty()) FServerPort = htons(WSocketResolvePort(FPort.Trim(), IsTcp() ? "tcp" : "udp"));
  } catch (const ESocketException&) {
    // Connect reports the same failure in its own words.
  }
  FWSocket->SetProto(IsTcp() ? "tcp" : "udp");
  FWSocket->SetPort(FPort);
  FWSocket->SetAddr(addr);
  FPending = true;
  if (TimeOut > 0)
    FTimeOutMessage = PostMessageAfter(TimeOut, FWSocket->Handle(), WM_DNS_TIMEOUT, FTimeOutSerial, 0);
  try {
    FWSocket->Connect();
  } catch (...) {
    StopWaiting();
    throw;
  }
}

void TDnsQuery::StopWaiting() {
  FPending = false;
  ++FTimeOutSerial;
  CancelDelayedMessage(FTimeOutMessage);
}

void TDnsQuery::TimedOut(WPARAM Serial) {
  if (!FPending || Serial != FTimeOutSerial) return;
  StopWaiting();
  FWSocket->OnDataAvailable = nullptr;
  FWSocket->OnSessionClosed = nullptr;
  FWSocket->Abort();
  TriggerRequestDone(WSAETIMEDOUT);
}

void TDnsQuery::EndWithError(WORD Error) {
  if (!FPending) return;
  StopWaiting();
  TriggerRequestDone(Error);
}

void TDnsQuery::WSocketSessionConnected(TObject*, WORD Error) {
  if (Error != 0) {
    // A refused or failed connection ends the query with its error instead of waiting for the time-out.
    EndWithError(Error);
    return;
  }
  if (IsTcp()) {
    uint8_t prefix[2] = {static_cast<uint8_t>(FQueryLen >> 8), static_cast<uint8_t>(FQueryLen & 0xFF)};
    FWSocket->PutDataInSendBuffer(prefix, 2);
  }
  FWSocket->Send(FQueryBuf, FQueryLen);
}

void TDnsQuery::WSocketSessionClosed(TObject*, WORD Error) {
  // The socket closed before a reply was taken: the server ended the connection, or the socket was
  // closed or aborted under the query (over UDP too, where only the latter can happen).
  EndWithError(Error != 0 ? Error : WORD(WSAECONNABORTED));
}

void TDnsQuery::WSocketDataAvailable(TObject*, WORD Error) {
  if (Error != 0) {
    EndWithError(Error);
    return;
  }
  if (!IsTcp()) {
    // The datagram is taken whole, however long: a server may answer with more than 512 bytes.
    sockaddr_in from{};
    int fromLen = sizeof from;
    int n = FWSocket->ReceiveFrom(FStream.data(), static_cast<int>(FStream.size()), from, fromLen);
    if (n < 0 || !FPending) return;
    if (from.sin_addr.s_addr != FServerAddr || from.sin_port != FServerPort) return;
    TakeReply(FStream.data(), n);
    return;
  }
  // TCP: one read per notification. The socket calls again while data waits, a bounded number of
  // times before the other events (the time-out among them) get their turn, so a server that floods
  // the connection cannot hold the thread. Whole messages are looked at where they lie; only the
  // unfinished tail moves to the front, once per read.
  if (FStreamStart > 0) {
    std::memmove(FStream.data(), FStream.data() + FStreamStart, FStreamHave - FStreamStart);
    FStreamHave -= FStreamStart;
    FStreamStart = 0;
  }
  int n = FWSocket->Receive(FStream.data() + FStreamHave, static_cast<int>(FStream.size() - FStreamHave));
  if (n <= 0) return;
  FStreamHave += static_cast<std::size_t>(n);
  while (FStreamHave - FStreamStart >= 2) {
    const uint8_t* msg = FStream.data() + FStreamStart;
    std::size_t len = static_cast<std::size_t>(msg[0]) << 8 | msg[1];
    if (FStreamHave - FStreamStart < 2 + len) break;
    FStreamStart += 2 + len;
    if (TakeReply(msg + 2, static_cast<int>(len))) return;
  }
  if (FStreamStart == FStreamHave) FStreamStart = FStreamHave = 0;
}

bool TDnsQuery::TakeReply(const uint8_t* Data, int Len) {
  // A message for another query is dropped before anything is decoded or copied.
  if (!FPending || Len < 12 || (Data[0] << 8 | Data[1]) != FID) return false;
  TDnsReply reply = FReply;
  if (!DnsDecodeReply(Data, static_cast<std::size_t>(Len), reply)) return false;
  if (reply.Id != FID || reply.QuestionCount == 0 || !IsOurQuestion(Data, Len)) return false;
  StopWaiting();
  FReply = std::move(reply);
  std::memcpy(FResponse.data(), Data, static_cast<std::size_t>(Len));
  FResponseLen = Len;
  if (FReply.AnswerCount != 0) {
    FWSocket->OnSessionClosed = nullptr;
    FWSocket->Close();
  }
  TriggerRequestDone(0);
  return true;
}

bool TDnsQuery::IsOurQuestion(const uint8_t* Data, int Len) const {
  // The reply's first question is the one sent, byte for byte, but for the case of the letters of
  // its name: compared where it stands, not as decoded text, so that the check holds whatever
  // bytes the name is made of.
  const int question = FQueryLen - 12;
  const int nameLen = question - 4;
  if (question < 5 || Len < 12 + question) return false;
  const uint8_t* got = Data + 12;
  const uint8_t* sent = FQueryBuf + 12;
  for (int i = 0; i < nameLen; ++i) {
    unsigned a = got[i], b = sent[i];
    unsigned lower = a | 0x20u;
    if (a != b && !(lower >= 'a' && lower <= 'z' && lower == (b | 0x20u))) return false;
  }
  return std::memcmp(got + nameLen, sent + nameLen, 4) == 0;
}

void TDnsQuery::TriggerRequestDone(WORD Error) {
  if (OnRequestDone) OnRequestDone(this, Error);
}
