// SOCKS requests and the reply parser: pure functions of their inputs, no socket involved.
#include "net/WSocketSocks.h"
#include "net/DnsMessage.h"

#include <cstdio>

namespace {

// Builds a failed reply that carries the error number and its text, with Length left at 0.
TSocksReply Fail(int Error, const AnsiString& Msg) {
  TSocksReply r;
  r.Status = TSocksReply::Failed;
  r.Error = Error;
  r.Msg = Msg;
  return r;
}

TSocksReply Done(int Length) {
  TSocksReply r;
  r.Status = TSocksReply::Done;
  r.Length = Length;
  return r;
}

// Maps the status byte of a version 5 reply to the layer's error numbers. Codes 1 to 8 each have
// their own number; any other code, such as 9, becomes socksUnassignedError with the code in the
// text.
TSocksReply Version5Error(uint8_t Code) {
  switch (Code) {
    case 1: return Fail(socksGeneralFailure, "general SOCKS server failure");
    case 2: return Fail(socksConnectionNotAllowed, "connection not allowed by ruleset");
    case 3: return Fail(socksNetworkUnreachable, "network unreachable");
    case 4: return Fail(socksHostUnreachable, "host unreachable");
    case 5: return Fail(socksConnectionRefused, "connection refused");
    case 6: return Fail(socksTtlExpired, "time to live expired");
    case 7: return Fail(socksUnknownCommand, "command not supported");
    case 8: return Fail(socksUnknownAddressType, "address type not supported");
    default: return Fail(socksUnassignedError, "unassigned error #" + IntToStr(Code));
  }
}

// Reads the fixed eight-byte version 4 reply: the first byte must be 0 and the second is the
// status. 90 grants the connection, with a reply of exactly 8 bytes. The caller makes sure all 8
// bytes are present.
TSocksReply Version4Reply(const uint8_t* d) {
  if (d[0] != 0) return Fail(socksVersionError, "socks version error");
  switch (d[1]) {
    case 90: return Done(8);
    case 91: return Fail(socksRejectedOrFailed, "request rejected or failed");
    case 92: return Fail(socksConnectionRefused, "connection refused");
    case 93: return Fail(socksAuthenticationFailed, "authentification failed");
    default: return Fail(socksUnassignedError, "unassigned error #" + IntToStr(d[1]));
  }
}

// Writes the 16 bytes as eight colon-separated hexadecimal groups without leading zeros and
// without shortening runs of zeros, so 0:0:0:0:0:0:0:1 keeps its full length; at most 39
// characters, well within the buffer.
AnsiString Ipv6Text(const uint8_t* a) {
  char buf[48];
  int n = 0;
  for (int i = 0; i < 8; ++i)
    n += std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), i ? ":%x" : "%x", (a[2 * i] << 8) | a[2 * i + 1]);
  return AnsiString(std::string(buf, static_cast<size_t>(n)));
}

// Answers NeedMore until every field it looks at has arrived; the caller guarantees at least one
// byte, so the version check can come first.
TSocksReply Version5Reply(const uint8_t* d, size_t len) {
  if (d[0] != 5) return Fail(socksVersionError, "socks version error");
  if (len < 2) return TSocksReply{};
  if (d[1] != 0) return Version5Error(d[1]);
  if (len < 5) return TSocksReply{};
  size_t need;
  // Total length is 4 header bytes, then the address, then 2 port bytes: IPv4 gives 4+4+2 = 10,
  // IPv6 4+16+2 = 22, and an 11-byte name 4+1+11+2 = 18.
  switch (d[3]) {
    case 1: need = 10; break;
    case 3: need = 7 + static_cast<size_t>(d[4]); break;
    case 4: need = 22; break;
    default: return Fail(socksUnknownAddressType, "address type not supported");
  }
  if (len < need) return TSocksReply{};
  TSocksReply r = Done(static_cast<int>(need));
  if (d[3] == 1)
    r.BoundAddr = IntToStr(d[4]) + "." + IntToStr(d[5]) + "." + IntToStr(d[6]) + "." + IntToStr(d[7]);
  else if (d[3] == 3) {
    // The proxy's name goes to the application and the debug log: no line break or control
    // character of its own reaches them.
    std::string name;
    AppendNameText(name, d + 5, d[4], false);
    r.BoundAddr = AnsiString(std::move(name));
  }
  else
    r.BoundAddr = Ipv6Text(d + 4);
  // The port is the last two bytes of the reply, high byte first: 0x1F then 0x90 gives 8080.
  r.BoundPort = IntToStr((d[need - 2] << 8) | d[need - 1]);
  return r;
}

// Sets Msg and answers true only when the field is over 255 bytes, the most that a one-byte length
// can state.
bool TooLong(const AnsiString& Field, const char* What, AnsiString& Msg) {
  if (Field.Length() <= 255) return false;
  Msg = AnsiString("socks ") + What + " longer than 255 bytes";
  return true;
}

bool HasNul(const AnsiString& Field, const char* What, AnsiString& Msg) {
  if (Field.str().find('\0') == std::string::npos) return false;
  Msg = AnsiString("socks ") + What + " contains a NUL byte";
  return true;
}

void PutPort(std::string& Out, uint16_t Port) {
  Out += static_cast<char>(Port >> 8);
  Out += static_cast<char>(Port & 0xFF);
}

}  // namespace

// Empty or null input always answers NeedMore, so a caller can pass what it has and call again
// once more has arrived.
TSocksReply SocksParseReply(TSocksReplyKind Kind, const uint8_t* Data, size_t Len) {
  if (Len == 0 || !Data) return TSocksReply{};
  switch (Kind) {
    case TSocksReplyKind::Methods: {
      if (Len < 2) return TSocksReply{};
      if (Data[0] != 5) return Fail(socksVersionError, "socks version error");
      // Only the two methods this layer can offer are accepted, none (0) and user code (2); a
      // proxy refusing both with 0xFF fails here.
      if (Data[1] != 0 && Data[1] != 2) return Fail(socksAuthMethodError, "authentification method not acceptable");
      TSocksReply r = Done(2);
      r.Method = Data[1];
      return r;
    }
    case TSocksReplyKind::Authenticate:
      // The reply must be exactly two bytes, version 1 and then the status; extra bytes fail
      // rather than being kept, and any nonzero status means the credentials were refused.
      if (Data[0] != 1) return Fail(socksVersionError, "socks version error");
      if (Len < 2) return TSocksReply{};
      if (Len > 2) return Fail(socksLogicError, "too much data availaible");
      if (Data[1] != 0) return Fail(socksAuthenticationFailed, "socks authentication failed");
      return Done(2);
    case TSocksReplyKind::Connect4:
      if (Len < 8) return TSocksReply{};
      return Version4Reply(Data);
    case TSocksReplyKind::Connect5:
      return Version5Reply(Data, Len);
  }
  return Fail(socksInternalError, "internal error");
}

// Version 5, one method offered, then that method: 2 for user code and password, 0 for none.
std::string SocksGreeting(bool OfferUsercode) { return std::string{5, 1, static_cast<char>(OfferUsercode ? 2 : 0)}; }

bool SocksConnect4Request(bool Level4A, uint16_t Port, uint32_t AddrNetOrder, const AnsiString& Usercode,
                          const AnsiString& Host, std::string& Out, AnsiString& Msg) {
  Out.clear();
  if (TooLong(Usercode, "user code", Msg) || HasNul(Usercode, "user code", Msg)) return false;
  if (Level4A && (TooLong(Host, "host name", Msg) || HasNul(Host, "host name", Msg))) return false;
  Out += static_cast<char>(4);
  Out += static_cast<char>(1);
  PutPort(Out, Port);
  if (Level4A) {
    Out.append({0, 0, 0, 1});
  } else {
    // The address is already in network order, so its four bytes are copied as they lie in memory.
    const auto* a = reinterpret_cast<const char*>(&AddrNetOrder);
    Out.append(a, 4);
  }
  Out += Usercode.str();
  Out += '\0';
  if (Level4A) {
    Out += Host.str();
    Out += '\0';
  }
  return true;
}

// Version 1, then each field as a length byte followed by its bytes; because of the length prefix,
// no NUL check is needed.
bool SocksAuthRequest(const AnsiString& Usercode, const AnsiString& Password, std::string& Out, AnsiString& Msg) {
  Out.clear();
  if (TooLong(Usercode, "user code", Msg) || TooLong(Password, "password", Msg)) return false;
  Out += static_cast<char>(1);
  Out += static_cast<char>(Usercode.Length());
  Out += Usercode.str();
  Out += static_cast<char>(Password.Length());
  Out += Password.str();
  return true;
}

bool SocksConnect5Request(const AnsiString& Host, uint16_t Port, std::string& Out, AnsiString& Msg) {
  Out.clear();
  if (TooLong(Host, "host name", Msg) || HasNul(Host, "host name", Msg)) return false;
  // Version 5, command 1 (connect), a reserved zero and address type 3, so the host always goes to
  // the proxy as a name, even when it is dotted text.
  Out.append({5, 1, 0, 3});
  Out += static_cast<char>(Host.Length());
  Out += Host.str();
  PutPort(Out, Port);
  return true;
}

// Runs the real builders with a zero port and address and keeps only their message. For version 4,
// only level "4A" checks the host; the password is checked only for version 5 with user code
// authentication.
AnsiString SocksCheckRequestFields(const AnsiString& Level, TSocksAuthentication Auth, const AnsiString& Usercode,
                                   const AnsiString& Password, const AnsiString& Host) {
  std::string out;
  AnsiString msg;
  if (!Level.IsEmpty() && Level[1] == '4') {
    SocksConnect4Request(Level == "4A", 0, 0, Usercode, Host, out, msg);
    return msg;
  }
  if (Auth == socksAuthenticateUsercode && !SocksAuthRequest(Usercode, Password, out, msg)) return msg;
  SocksConnect5Request(Host, 0, out, msg);
  return msg;
}
