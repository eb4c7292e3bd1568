// The FTP client's enumerations, sets, event types and exception.
#pragma once

#include "platform/AnsiString.h"
#include "platform/Classes.h"
#include "platform/Messages.h"

#include <cstdint>
#include <functional>

// Declares the FTP client's exception, its enumerations and its sets, each set a TEnumSet that
// keeps an enumeration's ordinals as bits in an integer wide enough for it: 40 step values in 64
// bits, 4 options in 8 bits, 16 extensions in 16 bits. TFtpFctSet holds the steps a high-level
// request still has to run, and the sequencer removes each one as it starts it. The event types
// are std::function objects that take the client as sender; out parameters such as Abort, bCancel
// and CanClose hand the application's answer back to the client.
class FtpException : public Exception {
public:
  using Exception::Exception;
};

// The client's state; ftpAbort is checked by the high-level sequencer, which then drops every
// remaining step.
enum TFtpState {
  ftpNotConnected, ftpReady, ftpInternalReady, ftpDnsLookup, ftpConnected, ftpAbort, ftpInternalAbort,
  ftpWaitingBanner, ftpWaitingResponse, ftpPasvReady
};

// Identifies the running request in RequestType and in OnRequestDone; a high-level request reports
// its own value, not its steps'.
enum TFtpRequest {
  ftpNone, ftpOpenAsync, ftpUserAsync, ftpPassAsync, ftpCwdAsync, ftpConnectAsync, ftpReceiveAsync, ftpDirAsync,
  ftpLsAsync, ftpPortAsync, ftpGetAsync, ftpDirectoryAsync, ftpListAsync, ftpSystemAsync, ftpSystAsync,
  ftpQuitAsync, ftpAbortXferAsync, ftpSizeAsync, ftpPutAsync, ftpAppendAsync, ftpFileSizeAsync, ftpRqAbort,
  ftpMkdAsync, ftpRmdAsync, ftpRenameAsync, ftpDeleAsync, ftpRenAsync, ftpRenToAsync, ftpRenFromAsync,
  ftpDeleteAsync, ftpMkdirAsync, ftpRmdirAsync, ftpPwdAsync, ftpQuoteAsync, ftpCDupAsync, ftpDoQuoteAsync,
  ftpTransmitAsync, ftpTypeSetAsync, ftpRestAsync, ftpRestGetAsync, ftpRestartGetAsync, ftpRestPutAsync,
  ftpRestartPutAsync, ftpMlsdAsync, ftpFeatAsync, ftpMlstAsync, ftpMdtmAsync, ftpMdtmyyAsync, ftpAuthAsync,
  ftpMfmtAsync, ftpMd5Async, ftpAccountAsync, ftpProtAsync, ftpPbszAsync, ftpModeZAsync, ftpOptsAsync,
  ftpCccAsync, ftpXCrcAsync
};

// The order of these values does not set the order of the steps: DoHighLevelAsync picks them in
// its own fixed order.
enum TFtpFct {
  ftpFctNone, ftpFctOpen, ftpFctUser, ftpFctPass, ftpFctCwd, ftpFctSize, ftpFctMkd, ftpFctRmd, ftpFctRenFrom,
  ftpFctRenTo, ftpFctGet, ftpFctDir, ftpFctQuit, ftpFctSyst, ftpFctDele, ftpFctPwd, ftpFctQuote, ftpFctPut,
  ftpFctTypeSet, ftpFctRest, ftpFctCDup, ftpFctLs, ftpFctAppend, ftpFctPort, ftpFctAbortXfer, ftpFctMlsd,
  ftpFctFeat, ftpFctMlst, ftpFctMdtm, ftpFctMdtmyy, ftpFctAuth, ftpFctMfmt, ftpFctMd5, ftpFctAcct, ftpFctProt,
  ftpFctPbsz, ftpFctModeZ, ftpFctOpts, ftpFctCcc, ftpFctXCrc
};

// A set of enumeration values stored as bits (bit n = ordinal n).
template <class E, class Bits>
class TEnumSet {
public:
  constexpr TEnumSet() = default;
  // Adds each listed value's bit; a value listed twice sets the same bit once.
  constexpr TEnumSet(std::initializer_list<E> l) {
    for (E e : l) bits_ |= Bits(1) << static_cast<int>(e);
  }
  // Shifts the value's bit down and masks it; an ordinal must be below the bit width of Bits.
  constexpr bool Contains(E e) const { return (bits_ >> static_cast<int>(e)) & 1; }
  // Adds a value and returns the set so that additions can chain; adding a value already present
  // changes nothing.
  TEnumSet& operator<<(E e) { bits_ |= Bits(1) << static_cast<int>(e); return *this; }
  // Removes a value; removing one that is absent changes nothing.
  TEnumSet& operator>>(E e) { bits_ &= ~(Bits(1) << static_cast<int>(e)); return *this; }
  bool Empty() const { return bits_ == 0; }
  void Clear() { bits_ = 0; }
  Bits Value() const { return bits_; }
  // Two sets are equal when they hold exactly the same values.
  bool operator==(const TEnumSet&) const = default;

private:
  Bits bits_ = 0;
};

using TFtpFctSet = TEnumSet<TFtpFct, uint64_t>;

enum TFtpOption { ftpAcceptLF, ftpNoAutoResumeAt, ftpWaitUsingSleep, ftpBandwidthControl };
using TFtpOptions = TEnumSet<TFtpOption, uint8_t>;

enum TFtpExtension {
  ftpFeatNone, ftpFeatSize, ftpFeatRest, ftpFeatMDTMYY, ftpFeatMDTM, ftpFeatMLST, ftpFeatMFMT, ftpFeatMD5,
  ftpFeatAuthSSL, ftpFeatAuthTLS, ftpFeatProtP, ftpFeatProtC, ftpFeatModeZ, ftpFeatCcc, ftpFeatPbsz, ftpFeatXCrc
};
using TFtpExtensions = TEnumSet<TFtpExtension, uint16_t>;

enum TFtpShareMode { ftpShareCompat, ftpShareExclusive, ftpShareDenyWrite, ftpShareDenyRead, ftpShareDenyNone };
// SetDisplayFileMode turns any value above 1 into ftpLineByLine.
enum TFtpDisplayFileMode { ftpLineByLine, ftpBinary };
enum TFtpConnectionType { ftpDirect, ftpProxy, ftpSocks4, ftpSocks4A, ftpSocks5 };
enum TFtpTransMode { ftpTransModeStream, ftpTransModeZDeflate };
enum TZStreamState { ftpZStateNone, ftpZStateSaveDecom, ftpZStateSaveComp };
enum TFtpCliSslType { sslTypeNone, sslTypeAuthTls, sslTypeAuthSsl, sslTypeImplizit };

using TFtpDisplay = std::function<void(TObject* Sender, const AnsiString& Msg)>;
using TFtpCommand = std::function<void(TObject* Sender, AnsiString& Cmd)>;
using TFtpProgress = std::function<void(TObject* Sender, int64_t Count, bool& Abort)>;
using TFtpRequestDone = std::function<void(TObject* Sender, TFtpRequest RqType, WORD ErrCode)>;
using TFtpReadyToTransmit = std::function<void(TObject* Sender, bool& bCancel)>;

using TFtpSessionEvent = std::function<void(TObject* Sender, WORD ErrCode)>;
using TFtpBgException = std::function<void(TObject* Sender, Exception& E, bool& CanClose)>;
