// Sockets library: start-up and use count, error numbers and texts, option translation, the resolvers.
#include "net/WSocketResolve.h"

#include <arpa/inet.h>
#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

// Restores the entry table after a test that replaced entries.
struct EntryGuard {
  // The saved copy is taken when the guard is built, and the destructor writes the whole table
  // back. Entries replaced after that point are restored even when an ASSERT ends the test early.
  TWinsockEntries saved = WinsockEntries();
  ~EntryGuard() { WinsockEntries() = saved; }
};

// Returns the address in network byte order, the form the resolvers return, so their results
// compare directly.
uint32_t Addr(const char* dotted) {
  in_addr a;
  EXPECT_EQ(inet_pton(AF_INET, dotted, &a), 1);
  return a.s_addr;
}

// Only ESocketException is caught, and its what() text is returned; other exception types
// propagate. When nothing throws, "<no exception>" comes back, so an expected message fails
// visibly instead of matching by accident.
AnsiString ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ESocketException& e) {
    return e.what();
  }
  return "<no exception>";
}

}  // namespace

// The use count must be 0 and the library unloaded first, so that the wrapped htons call below is
// the one that runs startup.
TEST(WinsockLoader, FailedStartupIsRetriedByTheNextCall) {
  EntryGuard g;
  WSocketUnloadWinsock();
  ASSERT_EQ(SafeWSocketGCount(), 0);
  ASSERT_FALSE(WSocketIsLoaded());
  int calls = 0;
  // Each startup now fails with WSASYSNOTREADY, and `calls` counts how often startup was tried.
  WinsockEntries().startup = [&](WORD, TWSAData*) { ++calls; return WSASYSNOTREADY; };
  AnsiString msg = ErrorOf([] { WSocket_htons(80); });
  // The message starts with the fixed prefix and ends with the error text and its number in the
  // "(#n)" form.
  EXPECT_EQ(msg.Pos("Winsock startup error wsock32.dll - "), 1) << msg.c_str();
  EXPECT_NE(msg.Pos("(#10091)"), 0) << msg.c_str();
  EXPECT_FALSE(WSocketIsLoaded());
  EXPECT_EQ(SafeWSocketGCount(), 0);  // the failed call gave its count back
  // Only startup is put back here, before the guard ends, so the next wrapper call in this test
  // can load the library.
  WinsockEntries().startup = g.saved.startup;
  EXPECT_EQ(WSocket_htons(0x1234), htons(0x1234));  // tries again, and now works
  EXPECT_TRUE(WSocketIsLoaded());
  // Only the failed attempt went through the replaced entry, so the count is 1.
  EXPECT_EQ(calls, 1);
}

// This test walks the use count through every combination of plain use, forced load, cancel and
// unload.
TEST(WinsockLoader, UseCountForcedLoadAndUnload) {
  WSocketUnloadWinsock();
  EXPECT_EQ(SafeWSocketGCount(), 0);
  WSocket_htons(1);  // the first call loads; with no user the library stays loaded
  EXPECT_TRUE(WSocketIsLoaded());
  WSocketCancelForceLoadWinsock();  // without an earlier force: no change
  EXPECT_EQ(SafeWSocketGCount(), 0);
  EXPECT_TRUE(WSocketIsLoaded());
  WSocketUnloadWinsock();
  EXPECT_FALSE(WSocketIsLoaded());

  WSocketForceLoadWinsock();
  WSocketForceLoadWinsock();  // a second force holds no second count
  EXPECT_TRUE(WSocketIsLoaded());
  EXPECT_EQ(SafeWSocketGCount(), 1);
  WSocketUnloadWinsock();  // a count is held: stays loaded (but the forced mark goes)
  EXPECT_TRUE(WSocketIsLoaded());
  EXPECT_FALSE(WSocketForced());
  // The earlier unload cleared the forced mark, so this force counts again: 1 held plus 1 gives 2.
  WSocketForceLoadWinsock();
  EXPECT_EQ(SafeWSocketGCount(), 2);
  WSocketCancelForceLoadWinsock();
  EXPECT_EQ(SafeWSocketGCount(), 1);
  // Gives back the count left over from the first force. With 0 held, the unload that follows goes
  // through.
  WSocketDropUse();
  WSocketUnloadWinsock();
  EXPECT_FALSE(WSocketIsLoaded());

  // WinsockInfo works while the library is unloaded: it loads for its own call and fills the data
  // from that startup.
  TWSAData d = WinsockInfo();
  EXPECT_EQ(d.wVersion, 0x0101);  // the version asked for: 1.1
  EXPECT_STRNE(d.szDescription, "");
  EXPECT_FALSE(WSocketIsLoaded());  // nobody holds a count: unloaded again
}

// (The errno mapping itself is tested with the platform's WinSock vocabulary.)
TEST(WinsockLoader, ErrorTexts) {
  // GetWinsockErr appends " (#n)" to the description of each known number.
  EXPECT_EQ(GetWinsockErr(10061), "Connection refused (#10061)");
  EXPECT_EQ(GetWinsockErr(10035), "Operation would block (#10035)");
  EXPECT_EQ(GetWinsockErr(11004), "No Data (#11004)");
  // WSocketErrorDesc gives the bare text. Any number outside its table gets the same fallback, and
  // 0 has its own text.
  EXPECT_EQ(WSocketErrorDesc(12345), "Not a WinSock error");
  EXPECT_EQ(WSocketErrorDesc(10109), "Not a WinSock error");  // outside the suite's table
  EXPECT_EQ(WSocketErrorDesc(0), "No Error");
}

TEST(WinsockLoader, WrappersReportWinsockErrorsAndTranslateOptions) {
  // A descriptor number never opened: the wrapper returns SOCKET_ERROR and keeps 10009 as its last
  // error.
  EXPECT_EQ(WSocket_send(987654, "x", 1, 0), SOCKET_ERROR);
  EXPECT_EQ(WSocket_WSAGetLastError(), 10009);
  TSocket s = WSocket_socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_GE(s, 0);
  int on = -1;  // WinSock's TRUE
  // The WinSock-level option and value are translated; the platform reads the switch back as 1.
  EXPECT_EQ(WSocket_setsockopt(s, WS_SOL_SOCKET, WS_SO_REUSEADDR, &on, 4), 0);
  int v = 0;
  socklen_t l = sizeof v;
  getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &v, &l);
  EXPECT_EQ(v, 1);
  // The WinSock linger record is copied into the platform's linger fields with the same on/off
  // flag and seconds.
  TWSLinger lg{1, 7};
  EXPECT_EQ(WSocket_setsockopt(s, WS_SOL_SOCKET, WS_SO_LINGER, &lg, sizeof lg), 0);
  linger pl{};
  l = sizeof pl;
  getsockopt(s, SOL_SOCKET, SO_LINGER, &pl, &l);
  EXPECT_EQ(pl.l_onoff, 1);
  EXPECT_EQ(pl.l_linger, 7);
  int type = 0, tl = 4;
  EXPECT_EQ(WSocket_getsockopt(s, WS_SOL_SOCKET, WS_SO_TYPE, &type, &tl), 0);
  EXPECT_EQ(type, 1);  // stream in WinSock numbering
  // This option number is refused with SOCKET_ERROR, and the last error becomes 10042.
  EXPECT_EQ(WSocket_setsockopt(s, WS_SOL_SOCKET, 0x7777, &on, 4), SOCKET_ERROR);
  EXPECT_EQ(WSocket_WSAGetLastError(), 10042);
  EXPECT_EQ(WSocket_setsockopt(s, WS_IPPROTO_TCP, WS_TCP_NODELAY, &on, 4), 0);
  int ttl = 64;  // an IP-level number, not a yes/no switch
  // A numeric option is passed through unchanged rather than being reduced to 0 or 1 like a
  // switch; it reads back as 64 both from the platform and through the wrapper.
  EXPECT_EQ(WSocket_setsockopt(s, WS_IPPROTO_IP, WS_IP_TTL, &ttl, 4), 0);
  l = sizeof v;
  getsockopt(s, IPPROTO_IP, IP_TTL, &v, &l);
  EXPECT_EQ(v, 64);
  int ttlBack = 0, ttlLen = 4;
  EXPECT_EQ(WSocket_getsockopt(s, WS_IPPROTO_IP, WS_IP_TTL, &ttlBack, &ttlLen), 0);
  EXPECT_EQ(ttlBack, 64);
  // The 99 shows that FIONREAD overwrote n; a fresh socket has 0 bytes waiting.
  unsigned long n = 99;
  EXPECT_EQ(WSocket_ioctlsocket(s, WS_FIONREAD, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(WSocket_closesocket(s), 0);
}

TEST(WinsockResolver, DottedAddressTest) {
  struct Case { const char* text; bool dotted; } cases[] = {
      {"1.2.3.4", true}, {"255.255.255.255", true}, {"  10.0.0.1", true}, {"10.0.0.1  ", true},
      {"0.0.0.0", true}, {"1.2.3", false}, {"1.2.3.4.5", false}, {".1.2.3", false}, {"1.2.3.", false},
      {"1..2.3", false}, {"256.1.1.1", false}, {"1.1.1.256", false}, {"1.2.3.4x", true},
      {"1.2.3.4 x", false}, {"localhost", false}, {"", false}, {"99999999999999999999.1.1.1", false}};
  for (auto& c : cases) EXPECT_EQ(WSocketIsDottedIP(c.text), c.dotted) << c.text;
}

// Up to the guard, look-ups use the real entries, so "localhost" is resolved by the platform.
TEST(WinsockResolver, Hosts) {
  EXPECT_EQ(WSocketResolveHost("127.0.0.1"), Addr("127.0.0.1"));
  EXPECT_EQ(WSocketResolveHost(" 10.1.2.3 "), Addr("10.1.2.3"));
  EXPECT_EQ(WSocketResolveHost("255.255.255.255"), 0xFFFFFFFFu);
  EXPECT_EQ(WSocketResolveHost("localhost"), Addr("127.0.0.1"));
  EXPECT_EQ(ErrorOf([] { WSocketResolveHost(""); }), "Winsock Resolve Host: '' Invalid Hostname.");
  // The prefix "Winsock Resolve Host: '" has 23 characters. Then come the 257-character name and
  // "' " (2 characters), and Pos counts from 1, so the text starts at 283.
  EXPECT_EQ(ErrorOf([] { WSocketResolveHost(AnsiString::StringOfChar('a', 257)); }).Pos("Invalid Hostname."), 23 + 257 + 2 + 1);
  // Text that passes the dotted test but is no address is refused as an invalid IP address, not
  // looked up as a name.
  EXPECT_EQ(ErrorOf([] { WSocketResolveHost("1.2.3.4x"); }), "Winsock Resolve Host: '1.2.3.4x' Invalid IP address.");
  EntryGuard g;  // a name the resolver does not know (no real look-up leaves the machine)
  WinsockEntries().gethostbyname = [](const std::string&, THostEnt&) { return WSAHOST_NOT_FOUND; };
  EXPECT_EQ(ErrorOf([] { WSocketResolveHost("nohost"); }),
            "Winsock Resolve Host: Cannot convert host address 'nohost' - Host not found (#11001)");
}

// Leading digits give the number ("80x" gives 80) and leading zeros are ignored. A service name is
// found after trimming.
TEST(WinsockResolver, Ports) {
  struct Case { const char* port; const char* proto; int value; } ok[] = {
      {"80", "tcp", 80}, {"0", "tcp", 0}, {"65535", "tcp", 65535}, {"80x", "tcp", 80},
      {"ftp", "tcp", 21}, {"tftp", "udp", 69}, {" ftp", "tcp", 21}, {"000000000000000000000000021", "tcp", 21}};
  for (auto& c : ok) EXPECT_EQ(WSocketResolvePort(c.port, c.proto), c.value) << c.port;
  // 4294967376 is 2^32 + 80, so a parse that wrapped at 32 bits would wrongly accept it as 80.
  for (const char* bad : {"65536", "99999", "4294967376", "1844674407370955161580"})
    EXPECT_EQ(ErrorOf([&] { WSocketResolvePort(bad, "tcp"); }), "Winsock Resolve Port: Invalid Port.") << bad;
  EXPECT_EQ(ErrorOf([] { WSocketResolvePort("", "tcp"); }), "Winsock Resolve Port: Invalid Port.");
  EXPECT_EQ(ErrorOf([] { WSocketResolvePort("80", ""); }), "Winsock Resolve Port: Invalid Proto.");
  EXPECT_EQ(ErrorOf([] { WSocketResolvePort(AnsiString::StringOfChar('1', 32), "tcp"); }),
            "Winsock Resolve Port: Invalid Port.");
  // With a leading space, a number is not taken as digits: it goes to service-name conversion and
  // fails there.
  EXPECT_EQ(ErrorOf([] { WSocketResolvePort(" 80", "tcp"); }).Pos("Winsock Resolve Port: Cannot convert port ' 80' - "), 1);
  EXPECT_EQ(ErrorOf([] { WSocketResolvePort("nosuchservice", "tcp"); }).Pos("Cannot convert port 'nosuchservice'"), 23);
}

// Names are matched after trimming and regardless of case, and decimal numbers are accepted as
// they are.
TEST(WinsockResolver, Protocols) {
  struct Case { const char* text; int value; } ok[] = {
      {"tcp", 6}, {"TCP", 6}, {" udp ", 17}, {"raw", 255}, {"6", 6}, {"17", 17}, {"icmp", 1}};
  for (auto& c : ok) EXPECT_EQ(WSocketResolveProto(c.text), c.value) << c.text;
  EXPECT_EQ(ErrorOf([] { WSocketResolveProto(""); }), "Winsock Resolve Proto: Invalid Protocol.");
  EXPECT_EQ(ErrorOf([] { WSocketResolveProto("raw_icmp"); }).Pos("Winsock Resolve Proto: Cannot convert protocol 'raw_icmp' - "), 1);
}

TEST(WinsockResolver, HostEntryOfAnAddressNeedsNoLookup) {
  EntryGuard g;  // any look-up would fail: an address must be answered without one
  int lookups = 0;
  WinsockEntries().gethostbyname = [&](const std::string&, THostEnt&) { ++lookups; return WSAHOST_NOT_FOUND; };
  WinsockEntries().gethostbyaddr = [&](in_addr, THostEnt&) { ++lookups; return WSAHOST_NOT_FOUND; };
  struct Case { const char* text; const char* name; uint32_t addr; } cases[] = {
      {"10.9.8.7", "10.9.8.7", Addr("10.9.8.7")}, {" 192.168.1.20 ", "192.168.1.20", Addr("192.168.1.20")},
      {"255.255.255.255", "255.255.255.255", 0xFFFFFFFFu}};
  for (auto& c : cases) {
    // For an address, a host entry is built directly: the trimmed text becomes the name, and the
    // address is the single entry in the list.
    const THostEnt* he = WSocketGetHostByName(c.text);
    ASSERT_NE(he, nullptr) << c.text;
    EXPECT_EQ(he->h_name, c.name);
    ASSERT_EQ(he->h_addr_list.size(), 1u);
    EXPECT_EQ(he->h_addr_list[0].s_addr, c.addr);
  }
  // The dotted-looking text is refused without calling either look-up entry, which `lookups`
  // staying 0 confirms.
  EXPECT_EQ(WSocketGetHostByName("1.2.3.4x"), nullptr);  // looks dotted, is no address
  EXPECT_EQ(lookups, 0);
  // A real name goes through gethostbyname exactly once, and the failure gives nullptr.
  EXPECT_EQ(WSocketGetHostByName("somehost"), nullptr);
  EXPECT_EQ(lookups, 1);
}

// The byte-order, address and last-error wrappers follow the use-count rule of every other
// wrapper: each holds one use count for its call, so the first one of a process loads the library.
TEST(WinsockLoader, EveryWrapperHoldsAUseCountForItsCall) {
  EntryGuard g;
  int countDuringStartup = -1;
  // Records the use count at the moment startup runs, then delegates to the saved entry so that
  // loading really succeeds.
  WinsockEntries().startup = [&](WORD v, TWSAData* d) {
    countDuringStartup = SafeWSocketGCount();
    return g.saved.startup(v, d);
  };
  struct Case {
    const char* name;
    std::function<void()> call;
  } cases[] = {
      {"ntohs", [] { EXPECT_EQ(WSocket_ntohs(htons(80)), 80); }},
      {"ntohl", [] { EXPECT_EQ(WSocket_ntohl(htonl(7)), 7u); }},
      {"htons", [] { EXPECT_EQ(WSocket_htons(80), htons(80)); }},
      {"htonl", [] { EXPECT_EQ(WSocket_htonl(7), htonl(7)); }},
      {"inet_ntoa", [] { EXPECT_EQ(WSocket_inet_ntoa(in_addr{htonl(0x7F000001)}), "127.0.0.1"); }},
      {"inet_addr", [] { EXPECT_EQ(WSocket_inet_addr("127.0.0.1"), htonl(0x7F000001)); }},
      {"WSASetLastError", [] { WSocket_WSASetLastError(10061); }},
      {"WSAGetLastError", [] { WSocket_WSAGetLastError(); }},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts unloaded, so its wrapper call is the one that triggers startup.
    WSocketUnloadWinsock();
    ASSERT_FALSE(WSocketIsLoaded());
    countDuringStartup = -1;
    c.call();
    EXPECT_TRUE(WSocketIsLoaded());
    EXPECT_EQ(countDuringStartup, 1);  // the call's own count
    EXPECT_EQ(SafeWSocketGCount(), 0);  // given back
  }
}
