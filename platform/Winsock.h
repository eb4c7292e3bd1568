// The WinSock vocabulary: error numbers and their texts, the errno and getaddrinfo mapping, and socket option numbers with their translation.
#pragma once

#include <cstdint>

// WinSock error numbers. Socket errors keep these numbers everywhere (events, LastError, texts),
// because the error texts and every caller depend on them.
enum : int {
  WSAEINTR = 10004, WSAEBADF = 10009, WSAEACCES = 10013, WSAEFAULT = 10014, WSAEINVAL = 10022,
  WSAEMFILE = 10024, WSAEWOULDBLOCK = 10035, WSAEINPROGRESS = 10036, WSAEALREADY = 10037,
  WSAENOTSOCK = 10038, WSAEDESTADDRREQ = 10039, WSAEMSGSIZE = 10040, WSAEPROTOTYPE = 10041,
  WSAENOPROTOOPT = 10042, WSAEPROTONOSUPPORT = 10043, WSAESOCKTNOSUPPORT = 10044,
  WSAEOPNOTSUPP = 10045, WSAEPFNOSUPPORT = 10046, WSAEAFNOSUPPORT = 10047, WSAEADDRINUSE = 10048,
  WSAEADDRNOTAVAIL = 10049, WSAENETDOWN = 10050, WSAENETUNREACH = 10051, WSAENETRESET = 10052,
  WSAECONNABORTED = 10053, WSAECONNRESET = 10054, WSAENOBUFS = 10055, WSAEISCONN = 10056,
  WSAENOTCONN = 10057, WSAESHUTDOWN = 10058, WSAETOOMANYREFS = 10059, WSAETIMEDOUT = 10060,
  WSAECONNREFUSED = 10061, WSAELOOP = 10062, WSAENAMETOOLONG = 10063, WSAEHOSTDOWN = 10064,
  WSAEHOSTUNREACH = 10065, WSAENOTEMPTY = 10066, WSAEPROCLIM = 10067, WSAEUSERS = 10068,
  WSAEDQUOT = 10069, WSAESTALE = 10070, WSAEREMOTE = 10071, WSASYSNOTREADY = 10091,
  WSAVERNOTSUPPORTED = 10092, WSANOTINITIALISED = 10093, WSATYPE_NOT_FOUND = 10109, WSAHOST_NOT_FOUND = 11001,
  WSATRY_AGAIN = 11002, WSANO_RECOVERY = 11003, WSANO_DATA = 11004
};

// The WinSock number for a POSIX errno value (an errno without a WinSock counterpart is returned as is).
int ErrnoToWinsock(int err);
// The WinSock number for a getaddrinfo / getnameinfo result code (EAI_SYSTEM maps the current errno).
int GaiToWinsock(int gaiErr);
// The text of a WinSock error number ("Connection refused" for 10061, "No Error" for 0), or
// nullptr when the number is not one of WinSock's.
const char* WinsockErrorText(int code);
// The system's text for a socket error number: WinsockErrorText's, and also for the numbers beyond
// that table that the system names (10109, a class type or service that is not found); nullptr
// when it has none.
const char* SystemSocketErrorText(int code);

// Socket option levels and names in WinSock numbering.
constexpr int WS_SOL_SOCKET = 0xFFFF;
constexpr int WS_IPPROTO_IP = 0;
constexpr int WS_IPPROTO_TCP = 6;
constexpr int WS_SO_DEBUG = 0x0001, WS_SO_ACCEPTCONN = 0x0002, WS_SO_REUSEADDR = 0x0004,
              WS_SO_KEEPALIVE = 0x0008, WS_SO_DONTROUTE = 0x0010, WS_SO_BROADCAST = 0x0020,
              WS_SO_LINGER = 0x0080, WS_SO_OOBINLINE = 0x0100, WS_SO_SNDBUF = 0x1001,
              WS_SO_RCVBUF = 0x1002, WS_SO_SNDLOWAT = 0x1003, WS_SO_RCVLOWAT = 0x1004,
              WS_SO_SNDTIMEO = 0x1005, WS_SO_RCVTIMEO = 0x1006, WS_SO_ERROR = 0x1007, WS_SO_TYPE = 0x1008;
constexpr int WS_IP_OPTIONS = 1, WS_IP_MULTICAST_IF = 2, WS_IP_MULTICAST_TTL = 3, WS_IP_MULTICAST_LOOP = 4,
              WS_IP_ADD_MEMBERSHIP = 5, WS_IP_DROP_MEMBERSHIP = 6, WS_IP_TTL = 7, WS_IP_TOS = 8;
constexpr int WS_TCP_NODELAY = 1;
// Socket types in WinSock numbering (what SO_TYPE reports).
constexpr int WS_SOCK_STREAM = 1, WS_SOCK_DGRAM = 2, WS_SOCK_RAW = 3;
// ioctlsocket commands and WSAIoctl codes.
constexpr unsigned long WS_FIONREAD = 0x4004667F;
constexpr unsigned long WS_FIONBIO = 0x8004667E;
constexpr unsigned long WS_SIOCATMARK = 0x40047307;
constexpr unsigned long SIO_RCVALL = 0x98000001;
constexpr unsigned long SIO_KEEPALIVE_VALS = 0x98000004;

// The linger record as WinSock lays it out.
struct TWSLinger {
  uint16_t l_onoff;
  uint16_t l_linger;
};
// The keep-alive record of SIO_KEEPALIVE_VALS (times in milliseconds).
struct TTcpKeepAlive {
  uint32_t onoff;
  uint32_t keepalivetime;
  uint32_t keepaliveinterval;
};

// The POSIX level and name of a WinSock socket option; false when there is no counterpart.
bool WinsockOptionToPosix(int level, int name, int& posixLevel, int& posixName);
// Whether a POSIX option (given by its POSIX level and name) is a yes/no switch: WinSock takes any
// non-zero value as yes, POSIX wants 1.
bool PosixOptionIsSwitch(int posixLevel, int posixName);
// The WinSock number of a POSIX socket type (SOCK_STREAM 1, SOCK_DGRAM 2, SOCK_RAW 3; others as is).
int PosixSocketTypeToWinsock(int type);
