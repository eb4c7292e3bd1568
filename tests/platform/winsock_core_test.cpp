// The WinSock vocabulary: errno and look-up error mapping, error texts, option translation.
#include "platform/Winsock.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <sys/socket.h>

// Several errno values fold onto one WinSock number (EINPROGRESS and EAGAIN both give 10035;
// ECONNRESET and EPIPE both give 10054), so the mapping cannot be reversed; zero stays zero.
TEST(WinsockVocabulary, ErrnoMapsToWinsockNumbers) {
  struct Case { int err; int wsa; } cases[] = {
      {EINPROGRESS, 10035}, {EAGAIN, 10035}, {ECONNREFUSED, 10061}, {ECONNRESET, 10054}, {EPIPE, 10054},
      {ENOTCONN, 10057}, {EADDRINUSE, 10048}, {ETIMEDOUT, 10060}, {EBADF, 10009}, {ENOTSOCK, 10038},
      {EINVAL, 10022}, {EHOSTUNREACH, 10065}, {ECONNABORTED, 10053}, {EMSGSIZE, 10040}, {EMFILE, 10024},
      {EACCES, 10013}, {ENOSYS, 10091}, {0, 0}};
  for (auto& c : cases) EXPECT_EQ(ErrnoToWinsock(c.err), c.wsa) << c.err;
  EXPECT_EQ(ErrnoToWinsock(ENOENT), ENOENT);  // no WinSock counterpart: passed on as it is
}

TEST(WinsockVocabulary, LookupErrorsMapToWinsockNumbers) {
  EXPECT_EQ(GaiToWinsock(0), 0);
  EXPECT_EQ(GaiToWinsock(EAI_NONAME), WSAHOST_NOT_FOUND);
  EXPECT_EQ(GaiToWinsock(EAI_AGAIN), WSATRY_AGAIN);
  EXPECT_EQ(GaiToWinsock(EAI_FAIL), WSANO_RECOVERY);
  EXPECT_EQ(GaiToWinsock(EAI_MEMORY), WSAENOBUFS);
  // For EAI_SYSTEM the result is expected to come from the errno current at the call, so errno is
  // set just before it; ECONNREFUSED then yields WSAECONNREFUSED.
  errno = ECONNREFUSED;
  EXPECT_EQ(GaiToWinsock(EAI_SYSTEM), WSAECONNREFUSED);
}

TEST(WinsockVocabulary, ErrorTexts) {
  EXPECT_STREQ(WinsockErrorText(0), "No Error");
  EXPECT_STREQ(WinsockErrorText(10061), "Connection refused");
  EXPECT_STREQ(WinsockErrorText(10093), "WinSock not initialized");
  EXPECT_STREQ(WinsockErrorText(11004), "No Data");
  // Codes outside the table, negative ones included, give a null pointer rather than a text, so
  // callers must check before printing.
  EXPECT_EQ(WinsockErrorText(12345), nullptr);
  EXPECT_EQ(WinsockErrorText(-1), nullptr);
  // The system also names 10109 (a failed service look-up); the suite's own table does not.
  EXPECT_EQ(WinsockErrorText(10109), nullptr);
  // The system table names 10109, which the suite's own table leaves null, and still gives null
  // for an unknown code such as 12345.
  EXPECT_STREQ(SystemSocketErrorText(10109), "Class type not found");
  EXPECT_STREQ(SystemSocketErrorText(10061), "Connection refused");
  EXPECT_EQ(SystemSocketErrorText(12345), nullptr);
}

TEST(WinsockVocabulary, OptionsTranslateByLevelAndName) {
  struct Case { int level, name, plevel, pname; bool sw; } cases[] = {
      {WS_SOL_SOCKET, WS_SO_REUSEADDR, SOL_SOCKET, SO_REUSEADDR, true},
      {WS_SOL_SOCKET, WS_SO_LINGER, SOL_SOCKET, SO_LINGER, false},
      {WS_SOL_SOCKET, WS_SO_RCVBUF, SOL_SOCKET, SO_RCVBUF, false},
      {WS_SOL_SOCKET, WS_SO_KEEPALIVE, SOL_SOCKET, SO_KEEPALIVE, true},
      {WS_IPPROTO_TCP, WS_TCP_NODELAY, IPPROTO_TCP, TCP_NODELAY, true},
      {WS_IPPROTO_IP, WS_IP_MULTICAST_TTL, IPPROTO_IP, IP_MULTICAST_TTL, false},
      {WS_IPPROTO_IP, WS_IP_MULTICAST_LOOP, IPPROTO_IP, IP_MULTICAST_LOOP, true},
      // Numbers that a switch has at another level are no switch here: a time-to-live of 64 stays 64.
      {WS_IPPROTO_IP, WS_IP_TTL, IPPROTO_IP, IP_TTL, false},
      {WS_IPPROTO_IP, WS_IP_TOS, IPPROTO_IP, IP_TOS, false},
  };
  // Switch status is checked on the POSIX pair that came back, so a wrong translation also shows
  // up as a wrong switch result.
  for (auto& c : cases) {
    // Both outputs start at -1, so a call that reports success without writing them fails the
    // equality checks below.
    int pl = -1, pn = -1;
    ASSERT_TRUE(WinsockOptionToPosix(c.level, c.name, pl, pn)) << c.level << "/" << c.name;
    EXPECT_EQ(pl, c.plevel);
    EXPECT_EQ(pn, c.pname);
    EXPECT_EQ(PosixOptionIsSwitch(pl, pn), c.sw) << c.level << "/" << c.name;
  }
  int pl, pn;
  // An unknown name, an unlisted name at the TCP level and an unknown level each return false.
  EXPECT_FALSE(WinsockOptionToPosix(WS_SOL_SOCKET, 0x7777, pl, pn));
  EXPECT_FALSE(WinsockOptionToPosix(WS_IPPROTO_TCP, 2, pl, pn));
  EXPECT_FALSE(WinsockOptionToPosix(12345, 1, pl, pn));
  // Socket types map one to one onto their WinSock counterparts.
  EXPECT_EQ(PosixSocketTypeToWinsock(SOCK_STREAM), WS_SOCK_STREAM);
  EXPECT_EQ(PosixSocketTypeToWinsock(SOCK_DGRAM), WS_SOCK_DGRAM);
  EXPECT_EQ(PosixSocketTypeToWinsock(SOCK_RAW), WS_SOCK_RAW);
}
