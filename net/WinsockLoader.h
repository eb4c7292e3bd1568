// The sockets library: start-up and use count, the replaceable table of entry points, and the WSocket_* calls.
#pragma once

#include "net/WSocketErrors.h"
#include "platform/Winsock.h"
#include "platform/Messages.h"
#include "platform/SocketNotify.h"

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <vector>

using TSocket = int;
constexpr TSocket INVALID_SOCKET = -1;
constexpr int SOCKET_ERROR = -1;

// The start-up record.
struct TWSAData {
  WORD wVersion = 0;
  WORD wHighVersion = 0;
  char szDescription[257] = {};
  char szSystemStatus[129] = {};
  WORD iMaxSockets = 0;
  WORD iMaxUdpDg = 0;
};

// Host, service and protocol entries (this thread's copy, valid until its next look-up).
struct THostEnt {
  std::string h_name;
  std::vector<std::string> h_aliases;
  std::vector<in_addr> h_addr_list;
};
struct TServEnt {
  std::string s_name;
  std::string s_proto;
  uint16_t s_port = 0;  // network byte order
};
struct TProtoEnt {
  std::string p_name;
  int p_proto = 0;
};

// The entry points every socket call goes through. The POSIX-style entries return -1 and leave
// errno set on failure; the look-up entries return 0 or a WinSock error code. Tests replace
// entries to inject failures (would-block, short sends, resets, start-up failure).
struct TWinsockEntries {
  std::function<int(WORD version, TWSAData* data)> startup;  // 0 or an error code
  std::function<int()> cleanup;
  std::function<int(int domain, int type, int protocol)> socket;
  std::function<int(int s, const sockaddr* a, socklen_t len)> connect;
  std::function<int(int s, const sockaddr* a, socklen_t len)> bind;
  std::function<int(int s, int backlog)> listen;
  std::function<int(int s, sockaddr* a, socklen_t* len)> accept;
  std::function<ssize_t(int s, const void* buf, size_t len, int flags)> send;
  std::function<ssize_t(int s, const iovec* iov, int count, int flags)> sendv;  // one gathering send
  std::function<ssize_t(int s, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen)> sendto;
  std::function<ssize_t(int s, void* buf, size_t len, int flags)> recv;
  std::function<ssize_t(int s, void* buf, size_t len, int flags, sockaddr* from, socklen_t* fromlen)> recvfrom;
  std::function<int(int s, int how)> shutdown;
  std::function<int(int s)> close;
  std::function<int(int s, int level, int name, const void* val, socklen_t len)> setsockopt;  // POSIX numbering
  std::function<int(int s, int level, int name, void* val, socklen_t* len)> getsockopt;        // POSIX numbering
  std::function<int(int s, unsigned long request, void* arg)> ioctl;                          // POSIX requests
  std::function<int(pollfd* fds, nfds_t count, int timeout)> poll;
  std::function<int(int s, sockaddr* a, socklen_t* len)> getsockname;
  std::function<int(int s, sockaddr* a, socklen_t* len)> getpeername;
  std::function<int(char* name, size_t len)> gethostname;
  std::function<int(const std::string& name, THostEnt& out)> gethostbyname;
  std::function<int(in_addr addr, THostEnt& out)> gethostbyaddr;
  std::function<int(const std::string& name, const std::string& proto, TServEnt& out)> getservbyname;
  std::function<int(const std::string& name, TProtoEnt& out)> getprotobyname;
};
// The live table (replace entries only while no socket is in use on another thread).
TWinsockEntries& WinsockEntries();
// The table of the real POSIX calls.
TWinsockEntries DefaultWinsockEntries();

// The requested version (low byte major, high byte minor), 1.1 at start.
extern uint8_t GReqVerLow;
extern uint8_t GReqVerHigh;

// Makes sure the library is started; a failed start-up raises ESocketException and is not
// remembered, so the next call tries again.
void WSocketLoadWinsock();
bool WSocketIsLoaded();
void WSocketForceLoadWinsock();
void WSocketCancelForceLoadWinsock();
// Cleans up when loaded and the use count is exactly 0; always clears the forced mark.
void WSocketUnloadWinsock();
TWSAData WinsockInfo();
int SafeWSocketGCount();
bool WSocketForced();
// One use count taken and dropped (sockets hold one for their lifetime).
void WSocketTakeUse();
void WSocketDropUse();
// Holds one use count for a scope.
struct TWSocketUse {
  TWSocketUse() { WSocketTakeUse(); }
  ~TWSocketUse() { WSocketDropUse(); }
  TWSocketUse(const TWSocketUse&) = delete;
  TWSocketUse& operator=(const TWSocketUse&) = delete;
};

// The sockets calls with WinSock results: SOCKET_ERROR / INVALID_SOCKET on failure with the
// WinSock error code for WSocket_WSAGetLastError (per thread).
int WSocket_WSAStartup(WORD version, TWSAData* data);
int WSocket_WSACleanup();
void WSocket_WSASetLastError(int err);
int WSocket_WSAGetLastError();
int WSocket_WSACancelAsyncRequest(uintptr_t handle);
// Asynchronous look-ups: the message carries the request handle in WParam and the error in the
// high word of LParam; the results (dotted addresses, or the name then its aliases) are
// fetched with WSocketTakeLookupResult. 0 when the look-up cannot start.
uintptr_t WSocket_WSAAsyncGetHostByName(HWND wnd, UINT msg, const std::string& name);
uintptr_t WSocket_WSAAsyncGetHostByAddr(HWND wnd, UINT msg, in_addr addr);
std::vector<std::string> WSocketTakeLookupResult(uintptr_t handle);
int WSocket_WSAAsyncSelect(TSocket s, HWND wnd, UINT msg, long events);
const TServEnt* WSocket_getservbyname(const char* name, const char* proto);
const TProtoEnt* WSocket_getprotobyname(const char* name);
const THostEnt* WSocket_gethostbyname(const char* name);
const THostEnt* WSocket_gethostbyaddr(const void* addr, int len, int type);
int WSocket_gethostname(char* name, int len);
TSocket WSocket_socket(int af, int type, int protocol);
int WSocket_shutdown(TSocket s, int how);
int WSocket_setsockopt(TSocket s, int level, int optname, const void* optval, int optlen);
int WSocket_getsockopt(TSocket s, int level, int optname, void* optval, int* optlen);
int WSocket_sendto(TSocket s, const void* buf, int len, int flags, const sockaddr* to, int tolen);
int WSocket_send(TSocket s, const void* buf, int len, int flags);
// Sends the pieces in order with one call (stream sockets); returns the bytes taken.
int WSocket_sendv(TSocket s, const iovec* iov, int count, int flags);
uint16_t WSocket_ntohs(uint16_t v);
uint32_t WSocket_ntohl(uint32_t v);
int WSocket_listen(TSocket s, int backlog);
int WSocket_ioctlsocket(TSocket s, unsigned long cmd, unsigned long* arg);
// Whether the peer's end of the connection (its close, its shutdown of sending, or a reset) has
// arrived, even while bytes it sent before still wait to be read. Asks without waiting.
bool WSocketPeerHasClosed(TSocket s);
int WSocket_WSAIoctl(TSocket s, unsigned long code, const void* in, unsigned long inLen, void* out,
                     unsigned long outLen, unsigned long* bytesReturned);
AnsiString WSocket_inet_ntoa(in_addr addr);
// INADDR_NONE (all ones) for a text that is not a dotted address.
uint32_t WSocket_inet_addr(const char* text);
uint16_t WSocket_htons(uint16_t v);
uint32_t WSocket_htonl(uint32_t v);
int WSocket_getsockname(TSocket s, sockaddr* name, int* namelen);
int WSocket_getpeername(TSocket s, sockaddr* name, int* namelen);
int WSocket_connect(TSocket s, const sockaddr* name, int namelen);
int WSocket_closesocket(TSocket s);
int WSocket_bind(TSocket s, const sockaddr* name, int namelen);
TSocket WSocket_accept(TSocket s, sockaddr* addr, int* addrlen);
int WSocket_recv(TSocket s, void* buf, int len, int flags);
int WSocket_recvfrom(TSocket s, void* buf, int len, int flags, sockaddr* from, int* fromlen);
