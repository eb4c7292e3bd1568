// The SMTP client's enumerations, event types and exception.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Classes.h"
#include "platform/Messages.h"
#include "platform/SysUtils.h"

#include <cstdint>
#include <functional>

// SmtpException takes over every Exception constructor, so it is built like any Exception but can
// be caught as its own type.
class SmtpException : public Exception {
public:
  using Exception::Exception;
};

enum TSmtpState {
  smtpReady, smtpDnsLookup, smtpConnecting, smtpConnected, smtpInternalReady, smtpWaitingBanner,
  smtpWaitingResponse, smtpAbort
};
enum TSmtpRequest {
  smtpConnect, smtpHelo, smtpMailFrom, smtpVrfy, smtpRcptTo, smtpData, smtpQuit, smtpRset, smtpOpen, smtpMail,
  smtpEhlo, smtpAuth, smtpStartTls, smtpCustom
};
// The TSmtpFct values double as bit positions in TSmtpFctSet; with twelve values from smtpFctNone
// (0) to smtpFctStartTls (11), the highest bit used is 11, inside the 16 bits the set holds.
enum TSmtpFct {
  smtpFctNone, smtpFctHelo, smtpFctConnect, smtpFctMailFrom, smtpFctRcptTo, smtpFctData, smtpFctVrfy,
  smtpFctQuit, smtpFctRset, smtpFctEhlo, smtpFctAuth, smtpFctStartTls
};

// A 16-bit set of TSmtpFct values.
class TSmtpFctSet {
public:
  constexpr TSmtpFctSet() = default;
  constexpr TSmtpFctSet(std::initializer_list<TSmtpFct> l) {
    // Each listed value sets bit (1 << value): {smtpFctHelo, smtpFctQuit} gives bits 1 and 7, that
    // is 0x82. A value listed twice sets the same bit once.
    for (auto f : l) bits_ = static_cast<uint16_t>(bits_ | (1u << f));
  }
  // Tests the single bit for f; the masked result is nonzero only when f was included.
  constexpr bool Contains(TSmtpFct f) const { return bits_ & (1u << f); }
  // Include and Exclude return *this so calls can be chained; the cast back to 16 bits loses
  // nothing while values stay below 16.
  TSmtpFctSet& Include(TSmtpFct f) { bits_ = static_cast<uint16_t>(bits_ | (1u << f)); return *this; }
  TSmtpFctSet& Exclude(TSmtpFct f) { bits_ = static_cast<uint16_t>(bits_ & ~(1u << f)); return *this; }
  constexpr bool Empty() const { return bits_ == 0; }
  // Equality compares the bit patterns, so sets built from the same values in any order are equal.
  bool operator==(const TSmtpFctSet&) const = default;

private:
  uint16_t bits_ = 0;
};

enum TSmtpSendMode { smtpToSocket, smtpToStream, smtpCopyToStream };
enum TSmtpShareMode { smtpShareCompat, smtpShareExclusive, smtpShareDenyWrite, smtpShareDenyRead, smtpShareDenyNone };
enum TSmtpContentType { smtpHtml, smtpPlainText };
enum TSmtpAuthType {
  smtpAuthNone, smtpAuthPlain, smtpAuthLogin, smtpAuthCramMD5, smtpAuthCramSha1, smtpAuthNtlm, smtpAuthAutoSelect
};
enum TSmtpPriority {
  smtpPriorityNone, smtpPriorityHighest, smtpPriorityHigh, smtpPriorityNormal, smtpPriorityLow, smtpPriorityLowest
};
// SmtpDefEncArray holds one name for each of these four values, in this order.
enum TSmtpDefaultEncoding { smtpEnc7bit, smtpEnc8bit, smtpEncQuotedPrintable, smtpEncBase64 };
enum TSmtpRcptToErrorAction { srteAbort, srteRetry, srteIgnore };
enum TSmtpBeforeOpenFileAction { smtpBeforeOpenFileNone, smtpBeforeOpenFileNext, smtpBeforeOpenFileAbort };
enum TSmtpAfterOpenFileAction {
  smtpAfterOpenFileNone, smtpAfterOpenFileNext, smtpAfterOpenFileRetry, smtpAfterOpenFileAbort
};
enum TSmtpMimeState { smtpMimeIntro, smtpMimePlainText, smtpMimeHtmlText, smtpMimeImages, smtpMimeDone };
// TSslSmtpCli::SslType takes these values and starts at smtpTlsNone.
enum TSmtpSslType { smtpTlsNone, smtpTlsImplicit, smtpTlsExplicit };

// The transfer-encoding names, indexed by TSmtpDefaultEncoding.
extern const char* const SmtpDefEncArray[4];

using TSmtpDisplay = std::function<void(TObject* Sender, const AnsiString& Msg)>;
// MsgLine starts empty; the handler fills it (at most MaxLen bytes) and clears More after the last line.
using TSmtpGetDataEvent = std::function<void(TObject* Sender, int LineNum, AnsiString& MsgLine, int MaxLen, bool& More)>;
// The handler may rewrite the header line in place.
using TSmtpHeaderLineEvent = std::function<void(TObject* Sender, AnsiString& Line)>;
using TSmtpProcessHeaderEvent = std::function<void(TObject* Sender, TStrings& HdrLines)>;
using TSmtpRcptToErrorEvent =
    std::function<void(TObject* Sender, int ErrorCode, int RcptNameIdx, TSmtpRcptToErrorAction& Action)>;
using TSmtpRequestDone = std::function<void(TObject* Sender, TSmtpRequest RqType, WORD ErrorCode)>;
using TSmtpSessionEvent = std::function<void(TObject* Sender, WORD ErrorCode)>;
using TSmtpAttachmentContentType =
    std::function<void(TObject* Sender, int FileNumber, const AnsiString& FileName, AnsiString& ContentType)>;
using TSmtpAttachHeader =
    std::function<void(TObject* Sender, int FileNumber, const AnsiString& FileName, TStrings& HdrLines)>;
using TSmtpBeforeFileOpenEvent =
    std::function<void(TObject* Sender, int Idx, const AnsiString& FileName, TSmtpBeforeOpenFileAction& Action)>;
using TSmtpAfterFileOpenEvent = std::function<void(TObject* Sender, int Idx, const AnsiString& FileName,
                                                   const Exception* E, TSmtpAfterOpenFileAction& Action)>;
