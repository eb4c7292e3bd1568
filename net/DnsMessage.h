// DNS messages: building a query and decoding a reply into typed answer tables (pure functions of their bytes).
#pragma once

#include "platform/AnsiString.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Appends the text of a name's bytes as a server sent them (one label of a DNS name, or a whole
// name given as text), safe to show and to log: see DnsMessage.cpp.
void AppendNameText(std::string& out, const uint8_t* p, std::size_t n, bool label);

constexpr int DnsMaxAnswers = 50;
constexpr int DnsMaxMX = 50;
constexpr int DnsMaxA = 50;
constexpr int DnsMaxPTR = 10;
constexpr int DnsLocSize = 16;

constexpr uint16_t DnsQueryTypeA = 1;
constexpr uint16_t DnsQueryTypePTR = 12;
constexpr uint16_t DnsQueryTypeMX = 15;
constexpr uint16_t DnsQueryTypeLOC = 29;
constexpr uint16_t DnsClassIN = 1;

// What a reply says, decoded. Entries beyond the counts keep whatever they held before a decode.
struct TDnsReply {
  uint16_t Id = 0;
  bool Response = false;  // QR
  int OpCode = 0;
  bool Authoritative = false;
  bool Truncated = false;
  bool RecursionAvailable = false;
  int Code = 0;  // RCODE
  int QuestionCount = 0;
  int AnswerCount = 0;  // the answer records actually decoded (at most DnsMaxAnswers)
  int AuthorityCount = 0;
  int AdditionalCount = 0;
  uint16_t QuestionType = 0;
  uint16_t QuestionClass = 0;
  AnsiString QuestionName;
  std::array<AnsiString, DnsMaxAnswers> AnswerName;
  std::array<uint16_t, DnsMaxAnswers> AnswerType{};
  std::array<uint16_t, DnsMaxAnswers> AnswerClass{};
  std::array<uint32_t, DnsMaxAnswers> AnswerTTL{};
  std::array<int32_t, DnsMaxAnswers> AnswerTag{};
  int MXRecordCount = 0;
  std::array<uint16_t, DnsMaxMX> MXPreference{};
  std::array<AnsiString, DnsMaxMX> MXExchange;
  int ARecordCount = 0;
  std::array<uint32_t, DnsMaxA> Address{};  // network byte order
  int PTRRecordCount = 0;
  std::array<AnsiString, DnsMaxPTR> Hostname;
  std::array<uint8_t, DnsLocSize> Loc{};
};

// Writes the 12-byte header; nothing when Dst is null. Returns 12.
int DnsBuildRequestHeader(uint8_t* Dst, uint16_t ID, int OPCode, bool Recursion, uint16_t QDCount,
                          uint16_t ANCount, uint16_t NSCount, uint16_t ARCount);
// Checks a name before it is encoded: at most 253 characters (a trailing dot not counted), labels
// of 1 to 63 characters. An empty name and "." stand for the root.
bool DnsNameIsValid(const AnsiString& QName);
// The length of the encoded question (name, type, class) of a valid name.
int DnsQuestionLength(const AnsiString& QName);
// Writes the question (length-prefixed labels, a 0 byte, type, class) when Dst is not null and
// returns its length. The caller makes sure the name is valid and Dst has room for it.
int DnsBuildQuestionSection(uint8_t* Dst, const AnsiString& QName, uint16_t QType, uint16_t QClass);

// Decodes a reply of Len bytes into Reply. False (Reply unchanged) for a message shorter than a
// header, one that is not a reply, or one whose first question cannot be read. Answer records are
// decoded in order until one cannot be read in full or the tables are full; AnswerCount tells how
// many were. Never reads outside the Len bytes; compression pointers must point before the
// label run they are found in, so every chain of them ends. Names are given as text: labels
// joined by dots, a byte of a label that is not a printable character as "\DDD" (its decimal
// value), a dot or backslash inside a label as "\." or "\\". An address answer counts only
// with its 4 bytes of data.
bool DnsDecodeReply(const uint8_t* Data, std::size_t Len, TDnsReply& Reply);

// The dotted parts in reverse order ("a.b.c.d" gives "d.c.b.a").
AnsiString ReverseIP(const AnsiString& IP);
// One coordinate of a location record as "D MM SS.mmm L".
AnsiString LongLatToDMS(uint32_t Value, const AnsiString& Letters);

// A location record (version, size, precisions, coordinates and altitude) read for display.
struct TLocInfo {
  int version = 0;
  double size1 = 0;  // ten to the power of the size byte's low nibble
  double size2 = 0;  // ten to the power of its high nibble
  double horizPre = 0;  // the horizontal precision byte as it is
  double vertPre = 0;   // the vertical precision byte as it is
  int latDeg = 0, latMin = 0, latSec = 0, latMSec = 0;
  int longDeg = 0, longMin = 0, longSec = 0, longMSec = 0;
  char latHemis = 'N';
  char longHemis = 'E';
  int altitude = 0;  // metres
};
TLocInfo Loc2Geo(const uint8_t* LOCInfo);
