/*
 * Turns host, port and protocol texts into the numbers the sockets use, and lists the local host's
 * name and IPv4 addresses. WSocketIsDottedIP decides whether a host text is read as a literal
 * address or looked up by name, both in WSocketResolveHost and in WSocketGetHostByName. For ports
 * and protocols, a leading digit means a decimal number checked against its limit; otherwise the
 * name is looked up. Resolve failures raise ESocketException with the last Winsock error text,
 * while the GetHostBy functions return nullptr instead. A TWSocketUse object lives across each
 * look-up.
 */
#include "net/WSocketResolve.h"

#include <arpa/inet.h>
#include <cctype>
#include <ifaddrs.h>

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

bool WSocketIsDottedIP(const AnsiString& text) {
  const std::string& s = text.str();
  size_t i = 0, n = s.size();
  while (i < n && IsBlank(s[i])) ++i;
  if (i < n && s[i] == '.') return false;
  int dots = 0;
  long value = 0;
  for (; i < n; ++i) {
    char c = s[i];
    if (IsDigit(c)) {
      value = value * 10 + (c - '0');
      if (value > 255) value = 256;  // stays "too big" without overflowing
    } else if (c == '.') {
      ++dots;
      // A dot must close a part of at most 255 and be directly followed by a digit, so "1.2.3."
      // and "1..2.3" fail here.
      if (dots > 3 || value > 255 || i + 1 >= n || !IsDigit(s[i + 1])) return false;
      value = 0;
    } else {
      for (size_t j = i + 1; j < n; ++j)
        if (!IsBlank(s[j])) return false;
      break;
    }
  }
  return dots == 3 && value <= 255;
}

uint32_t WSocketResolveHost(const AnsiString& text) {
  if (text.IsEmpty() || text.Length() > 256)
    throw ESocketException("Winsock Resolve Host: '" + text + "' Invalid Hostname.");
  AnsiString host = text.Trim();
  TWSocketUse use;
  if (WSocketIsDottedIP(host)) {
    uint32_t a = WSocket_inet_addr(host.c_str());
    // INADDR_NONE is also the value of the broadcast address, so only that exact text may yield
    // it.
    if (a == INADDR_NONE && host != "255.255.255.255")
      throw ESocketException("Winsock Resolve Host: '" + text + "' Invalid IP address.");
    return a;
  }
  const THostEnt* he = WSocket_gethostbyname(host.c_str());
  if (!he || he->h_addr_list.empty())
    throw ESocketException("Winsock Resolve Host: Cannot convert host address '" + text + "' - " +
                           GetWinsockErr(WSocket_WSAGetLastError()));
  // Only the entry's first address is used.
  return he->h_addr_list[0].s_addr;
}

// The number at the start of the text (digits up to the first other character). The range is
// checked digit by digit, so a long run of digits cannot wrap around.
static long LeadingNumber(const std::string& s, long max, const char* error) {
  long value = 0;
  for (char c : s) {
    if (!IsDigit(c)) break;
    value = value * 10 + (c - '0');
    if (value > max) throw ESocketException(error);
  }
  return value;
}

uint16_t WSocketResolvePort(const AnsiString& port, const AnsiString& proto) {
  if (port.IsEmpty() || port.Length() >= 32) throw ESocketException("Winsock Resolve Port: Invalid Port.");
  if (proto.IsEmpty() || proto.Length() >= 32) throw ESocketException("Winsock Resolve Port: Invalid Proto.");
  const std::string& s = port.str();
  // The number is read up to the first non-digit, so "80abc" gives 80 and "65536" raises.
  if (IsDigit(s[0])) return static_cast<uint16_t>(LeadingNumber(s, 65535, "Winsock Resolve Port: Invalid Port."));
  TWSocketUse use;
  const TServEnt* se = WSocket_getservbyname(port.Trim().c_str(), proto.Trim().c_str());
  if (!se)
    throw ESocketException("Winsock Resolve Port: Cannot convert port '" + port + "' - " +
                           GetWinsockErr(WSocket_WSAGetLastError()));
  // The service entry holds the port in network order.
  return ntohs(se->s_port);
}

int WSocketResolveProto(const AnsiString& proto) {
  if (proto.IsEmpty() || proto.Length() >= 32) throw ESocketException("Winsock Resolve Proto: Invalid Protocol.");
  const std::string& s = proto.str();
  // The same leading-number rule applies here, with 255 as the largest protocol number.
  if (IsDigit(s[0])) return static_cast<int>(LeadingNumber(s, 255, "Winsock Resolve Proto: Invalid Protocol."));
  AnsiString p = proto.Trim().LowerCase();
  // The three common names are answered without a look-up.
  if (p == "tcp") return IPPROTO_TCP;
  if (p == "udp") return IPPROTO_UDP;
  if (p == "raw") return IPPROTO_RAW;
  TWSocketUse use;
  const TProtoEnt* pe = WSocket_getprotobyname(p.c_str());
  if (!pe)
    throw ESocketException("Winsock Resolve Proto: Cannot convert protocol '" + proto + "' - " +
                           GetWinsockErr(WSocket_WSAGetLastError()));
  return pe->p_proto;
}

const THostEnt* WSocketGetHostByName(const AnsiString& name) {
  if (name.IsEmpty() || name.Length() > 256) throw ESocketException("Winsock Get Host Name: Invalid Hostname.");
  TWSocketUse use;
  if (WSocketIsDottedIP(name)) {
    // An address needs no look-up: its entry is the address itself (asking for its name would
    // go to DNS and fail for every address without a reverse record).
    uint32_t a = WSocket_inet_addr(name.Trim().c_str());
    if (a == INADDR_NONE && name.Trim() != "255.255.255.255") {
      WSocket_WSASetLastError(WSAEINVAL);
      return nullptr;
    }
    // The returned pointer stays valid until this thread's next call for a dotted address. It is
    // reset first so that no address from an earlier call remains in the list.
    thread_local THostEnt he;
    he = THostEnt{};
    he.h_name = name.Trim().str();
    he.h_addr_list.push_back(in_addr{a});
    return &he;
  }
  return WSocket_gethostbyname(name.c_str());
}

const THostEnt* WSocketGetHostByAddr(const AnsiString& addr) {
  if (addr.IsEmpty() || addr.Length() > 256) throw ESocketException("Winsock Get Host Addr: Invalid address.");
  TWSocketUse use;
  uint32_t a = WSocket_inet_addr(addr.Trim().c_str());
  in_addr ia{a};
  return WSocket_gethostbyaddr(&ia, 4, AF_INET);
}

AnsiString WSocketResolveIp(const AnsiString& ipAddr) {
  // An empty text gives an empty name instead of the exception WSocketGetHostByAddr would raise.
  if (ipAddr.IsEmpty()) return AnsiString();
  const THostEnt* he = WSocketGetHostByAddr(ipAddr);
  return he ? AnsiString(he->h_name) : AnsiString();
}

AnsiString LocalHostName() {
  char buf[64] = {};
  if (WSocket_gethostname(buf, sizeof buf) != 0) throw ESocketException("Winsock Get Host Name failed");
  return AnsiString(buf);
}

TStrings* LocalIPList() {
  // The interfaces' own IPv4 addresses (no name look-up of our host name, which could go to DNS).
  static TStringList* list = new TStringList;
  // Every caller gets this same list, refilled on each call, so a list obtained earlier shows the
  // newest contents.
  list->Clear();
  ifaddrs* all = nullptr;
  // If the interfaces cannot be read, the list is returned empty.
  if (::getifaddrs(&all) != 0) return list;
  for (ifaddrs* p = all; p; p = p->ifa_next) {
    if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
    AnsiString a = WSocket_inet_ntoa(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
    // An address held by two interfaces is listed once.
    if (list->IndexOf(a) < 0) list->Add(a);
  }
  ::freeifaddrs(all);
  return list;
}
