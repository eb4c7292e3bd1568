// TDnsQuery: a small DNS resolver component (MX, A, PTR or any type, over UDP or TCP) with typed answer tables.
#pragma once

#include "net/DnsMessage.h"
#include "net/WSocket.h"
#include "platform/Classes.h"

#include <functional>
#include <memory>
#include <vector>

using TDnsRequestDoneEvent = std::function<void(TObject* Sender, WORD Error)>;

class TDnsQuery : public TComponent {
public:
  explicit TDnsQuery(TComponent* Owner);
  ~TDnsQuery() override;

  // ---- published ----
  AnsiString Port() const { return FPort; }
  void SetPort(const AnsiString& Value) { FPort = Value; }
  AnsiString Addr() const { return FAddr; }
  void SetAddr(const AnsiString& Value) { FAddr = Value; }
  AnsiString Proto() const { return FProto; }
  // "tcp" or "udp" in any case; anything else raises "TDnsQuery accept only TCP or UDP protocol".
  void SetProto(const AnsiString& Value);
  bool MultiThreaded() const;
  void SetMultiThreaded(bool Value);
  // How long a query waits for its reply before OnRequestDone reports 10060 (milliseconds).
  int TimeOut = 5000;
  TDnsRequestDoneEvent OnRequestDone;

  // ---- queries: each returns the request identifier ----
  WORD MXLookup(const AnsiString& Domain);
  WORD ALookup(const AnsiString& Domain);
  WORD PTRLookup(const AnsiString& IP);
  WORD QueryAny(const AnsiString& Domain, int QType);

  // ---- the last accepted reply ----
  WORD ReplyId() const { return FReply.Id; }
  int ReplyCode() const { return FReply.Code; }
  int ReplyOpCode() const { return FReply.OpCode; }
  bool ReplyAuthoritative() const { return FReply.Authoritative; }
  bool ReplyTruncated() const { return FReply.Truncated; }
  bool ReplyRecursionAvailable() const { return FReply.RecursionAvailable; }
  int QuestionCount() const { return FReply.QuestionCount; }
  int AnswerCount() const { return FReply.AnswerCount; }
  int AuthorityCount() const { return FReply.AuthorityCount; }
  int AdditionalCount() const { return FReply.AdditionalCount; }
  WORD QuestionType() const { return FReply.QuestionType; }
  WORD QuestionClass() const { return FReply.QuestionClass; }
  AnsiString QuestionName() const { return FReply.QuestionName; }
  // Indexed tables; an index outside the table reads 0, an empty text, the zero address, or -1 for AnswerTag.
  AnsiString AnswerName(int i) const;
  WORD AnswerType(int i) const;
  WORD AnswerClass(int i) const;
  uint32_t AnswerTTL(int i) const;
  int32_t AnswerTag(int i) const;
  int MXRecordCount() const { return FReply.MXRecordCount; }
  WORD MXPreference(int i) const;
  AnsiString MXExchange(int i) const;
  int ARecordCount() const { return FReply.ARecordCount; }
  in_addr Address(int i) const;
  int PTRRecordCount() const { return FReply.PTRRecordCount; }
  AnsiString Hostname(int i) const;
  // The 16 bytes of the last location answer.
  const uint8_t* LocInfo() const { return FReply.Loc.data(); }
  // The reply buffer and the length of the reply in it (-1 while a query waits).
  const uint8_t* ResponseBuf() const { return FResponse.data(); }
  int ResponseLen() const { return FResponseLen; }
  // The socket the queries go through.
  TWSocket* WSocket() const { return FWSocket.get(); }

protected:
  virtual int BuildRequestHeader(uint8_t* Dst, WORD ID, int OPCode, bool Recursion, WORD QDCount, WORD ANCount,
                                 WORD NSCount, WORD ARCount);
  virtual int BuildQuestionSection(uint8_t* Dst, const AnsiString& QName, WORD QType, WORD QClass);
  virtual void WSocketDataAvailable(TObject* Sender, WORD Error);
  virtual void WSocketSessionConnected(TObject* Sender, WORD Error);
  virtual void TriggerRequestDone(WORD Error);

private:
  WORD StartQuery(const AnsiString& Name, WORD QType);
  void SendQuery();
  void WSocketSessionClosed(TObject* Sender, WORD Error);
  void BindSocketEvents();
  // Takes a whole message; true when it was the awaited reply (the query has then reported).
  bool TakeReply(const uint8_t* Data, int Len);
  // Whether the message (at least a header long) carries the question of the query sent.
  bool IsOurQuestion(const uint8_t* Data, int Len) const;
  // Ends the waiting query without a report: its time-out is cancelled and later replies are ignored.
  void StopWaiting();
  // Ends a waiting query with an error report (nothing when no query waits).
  void EndWithError(WORD Error);
  // The time-out of the query armed with this serial has come.
  void TimedOut(WPARAM Serial);
  bool IsTcp() const;

  std::unique_ptr<TWSocket> FWSocket;
  AnsiString FPort = "53";
  AnsiString FAddr;
  AnsiString FProto = "udp";
  WORD FID = 0;
  uint8_t FQueryBuf[512] = {};
  int FQueryLen = 0;
  bool FPending = false;
  uint32_t FServerAddr = 0;  // network order; the reply must come from here
  uint16_t FServerPort = 0;  // network order
  std::vector<uint8_t> FResponse;
  int FResponseLen = -1;
  std::vector<uint8_t> FStream;  // TCP: length-prefixed messages as they came; UDP: the datagram
  std::size_t FStreamStart = 0;  // the first byte not yet taken
  std::size_t FStreamHave = 0;   // the end of what was received
  TDnsReply FReply;
  std::shared_ptr<bool> FAlive;
  int FInSocketEvent = 0;  // socket events of this query running now
  // Counts one socket event of the query while it runs, also when a handler's exception ends it
  // (the count then drops unless the query was freed meanwhile).
  class TEventScope {
  public:
    explicit TEventScope(TDnsQuery* Query) : FQuery(Query), FQueryAlive(Query->FAlive) { ++Query->FInSocketEvent; }
    ~TEventScope() {
      if (*FQueryAlive) --FQuery->FInSocketEvent;
    }
    TEventScope(const TEventScope&) = delete;
    TEventScope& operator=(const TEventScope&) = delete;

  private:
    TDnsQuery* FQuery;
    std::shared_ptr<bool> FQueryAlive;
  };
  // The time-out is a message delayed to the socket's window, so it follows the socket to another
  // thread; the serial tells a current one from one that came after its query ended.
  TDelayedMessage FTimeOutMessage = 0;
  WPARAM FTimeOutSerial = 0;
};
