/*
 * Provides a WinSock-style socket API on top of POSIX sockets. Every call goes through a
 * replaceable table of entry points that starts out as the plain POSIX functions. Each wrapper
 * holds a use count for its duration and starts the library on first use; the library is only shut
 * down when no use remains. Errors are kept per thread and returned as SOCKET_ERROR, with option
 * values, byte layouts and errno codes translated to their WinSock forms. Send, receive and accept
 * wrappers tell the async-select layer when to report FD_WRITE, FD_READ or FD_ACCEPT again.
 */
#include "net/WinsockLoader.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <unistd.h>

// The version asked for at startup: GReqVerLow becomes the low byte (the major number) and
// GReqVerHigh the high byte (the minor), so the defaults request 0x0101.
uint8_t GReqVerLow = 1;
uint8_t GReqVerHigh = 1;

namespace {

// How long accepting pauses after a failure for want of descriptors or memory.
constexpr int kAcceptRetryMs = 100;

// Allocated and never destroyed, so calls made while other statics are being torn down still find
// it. It is recursive because WinsockInfo and WSocketForceLoadWinsock call other locking functions
// while holding it.
std::recursive_mutex& LibLock() {
  static auto* m = new std::recursive_mutex;
  return *m;
}
// Read without the lock on the fast path in Ready (acquire), paired with the release store in
// WSocketLoadWinsock.
std::atomic<bool> gStarted{false};
// Wrapper calls in progress, plus one while a forced load is active; cleanup only happens when
// this is zero.
std::atomic<int> gCount{0};
bool gForced = false;
TWSAData gData;
// Per-thread error code, read back by WSocket_WSAGetLastError.
thread_local int tLastError = 0;

// Low byte is the major number and high byte the minor. For example, 0x0101 (1.1) is accepted,
// 0x0001 (1.0) is refused, and 0x0303 is served as 0x0202, the highest version offered.
int DefaultStartup(WORD version, TWSAData* data) {
  uint8_t major = version & 0xFF, minor = version >> 8;
  if (major < 1 || (major == 1 && minor < 1)) return WSAVERNOTSUPPORTED;
  TWSAData d;
  d.wHighVersion = 0x0202;
  d.wVersion = (major > 2 || (major == 2 && minor > 2)) ? 0x0202 : version;
  std::strncpy(d.szDescription, "POSIX sockets", sizeof d.szDescription - 1);
  std::strncpy(d.szSystemStatus, "Running", sizeof d.szSystemStatus - 1);
  d.iMaxSockets = 0xFFFF;
  d.iMaxUdpDg = 0xFFFF;
  if (data) *data = d;
  return 0;
}

// Keeps IPv4 entries only. The canonical name comes from the first entry that carries one, and an
// address already in the list is not added again.
void FillHost(THostEnt& out, const addrinfo* res) {
  out = THostEnt{};
  for (const addrinfo* p = res; p; p = p->ai_next) {
    if (p->ai_family != AF_INET) continue;
    if (out.h_name.empty() && p->ai_canonname) out.h_name = p->ai_canonname;
    in_addr a = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr;
    bool dup = false;
    for (auto& b : out.h_addr_list) dup = dup || b.s_addr == a.s_addr;
    if (!dup) out.h_addr_list.push_back(a);
  }
}

// Resolution errors are mapped to WinSock codes. When no canonical name came back, the queried
// name is used; an empty address list yields WSANO_DATA.
int HostByName(const std::string& name, THostEnt& out) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &res);
  if (rc != 0) return GaiToWinsock(rc);
  FillHost(out, res);
  ::freeaddrinfo(res);
  if (out.h_name.empty()) out.h_name = name;
  return out.h_addr_list.empty() ? WSANO_DATA : 0;
}

int HostByAddr(in_addr addr, THostEnt& out) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes the lookup fail when the address has no name, instead of returning the
  // dotted text. Aliases are left empty.
  int rc = ::getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  if (rc != 0) return GaiToWinsock(rc);
  out = THostEnt{};
  out.h_name = host;
  out.h_addr_list.push_back(addr);
  return 0;
}

int ServByName(const std::string& name, const std::string& proto, TServEnt& out) {
  servent se{}, *res = nullptr;
  char buf[4096];
  // An empty protocol becomes a null pointer, which matches the service under any protocol; s_port
  // stays in network byte order as the lookup returns it.
  int rc = ::getservbyname_r(name.c_str(), proto.empty() ? nullptr : proto.c_str(), &se, buf, sizeof buf, &res);
  if (rc != 0 || !res) return WSANO_DATA;
  out.s_name = res->s_name;
  out.s_proto = res->s_proto ? res->s_proto : "";
  out.s_port = static_cast<uint16_t>(res->s_port);
  return 0;
}

int ProtoByName(const std::string& name, TProtoEnt& out) {
  protoent pe{}, *res = nullptr;
  char buf[4096];
  int rc = ::getprotobyname_r(name.c_str(), &pe, buf, sizeof buf, &res);
  if (rc != 0 || !res) return WSANO_DATA;
  out.p_name = res->p_name;
  out.p_proto = res->p_proto;
  return 0;
}

// Records the error for this thread and returns SOCKET_ERROR, so a wrapper can end with `return
// Fail(...)`.
int Fail(int wsaErr) {
  tLastError = wsaErr;
  return SOCKET_ERROR;
}
int FailErrno() { return Fail(ErrnoToWinsock(errno)); }

// Starts the library on first use (the forwarders' shared check).
inline void Ready() {
  // Lock-free check; WSocketLoadWinsock checks again under the lock, so racing first calls start
  // the library only once.
  if (!gStarted.load(std::memory_order_acquire)) WSocketLoadWinsock();
}

// One use count for the duration of a wrapper call.
struct Use {
  // The count is raised before the startup attempt and dropped again if it throws. This way an
  // unload cannot clean up in the middle of the call, and a failed start leaves the count
  // unchanged.
  Use() {
    gCount.fetch_add(1);
    try {
      Ready();
    } catch (...) {
      gCount.fetch_sub(1);
      throw;
    }
  }
  ~Use() { gCount.fetch_sub(1); }
};

TWinsockEntries MakeDefaults() {
  TWinsockEntries e;
  e.startup = DefaultStartup;
  e.cleanup = [] { return 0; };
  // SOCK_CLOEXEC, here and on accept4, keeps descriptors from passing into programs started by
  // exec.
  e.socket = [](int d, int t, int p) { return ::socket(d, t | SOCK_CLOEXEC, p); };
  e.connect = [](int s, const sockaddr* a, socklen_t l) { return ::connect(s, a, l); };
  e.bind = [](int s, const sockaddr* a, socklen_t l) { return ::bind(s, a, l); };
  e.listen = [](int s, int b) { return ::listen(s, b); };
  e.accept = [](int s, sockaddr* a, socklen_t* l) { return ::accept4(s, a, l, SOCK_CLOEXEC); };
  e.send = [](int s, const void* b, size_t l, int f) { return ::send(s, b, l, f); };
  // Sends several buffers in one call through sendmsg, with no destination address.
  e.sendv = [](int s, const iovec* iov, int n, int f) {
    msghdr m{};
    m.msg_iov = const_cast<iovec*>(iov);
    m.msg_iovlen = static_cast<size_t>(n);
    return ::sendmsg(s, &m, f);
  };
  e.sendto = [](int s, const void* b, size_t l, int f, const sockaddr* to, socklen_t tl) {
    return ::sendto(s, b, l, f, to, tl);
  };
  e.recv = [](int s, void* b, size_t l, int f) { return ::recv(s, b, l, f); };
  e.recvfrom = [](int s, void* b, size_t l, int f, sockaddr* fr, socklen_t* fl) { return ::recvfrom(s, b, l, f, fr, fl); };
  e.shutdown = [](int s, int h) { return ::shutdown(s, h); };
  e.close = [](int s) { return ::close(s); };
  e.setsockopt = [](int s, int lv, int n, const void* v, socklen_t l) { return ::setsockopt(s, lv, n, v, l); };
  e.getsockopt = [](int s, int lv, int n, void* v, socklen_t* l) { return ::getsockopt(s, lv, n, v, l); };
  e.ioctl = [](int s, unsigned long r, void* a) { return ::ioctl(s, r, a); };
  e.poll = [](pollfd* f, nfds_t n, int t) { return ::poll(f, n, t); };
  e.getsockname = [](int s, sockaddr* a, socklen_t* l) { return ::getsockname(s, a, l); };
  e.getpeername = [](int s, sockaddr* a, socklen_t* l) { return ::getpeername(s, a, l); };
  e.gethostname = [](char* n, size_t l) { return ::gethostname(n, l); };
  e.gethostbyname = HostByName;
  e.gethostbyaddr = HostByAddr;
  e.getservbyname = ServByName;
  e.getprotobyname = ProtoByName;
  return e;
}

}  // namespace

// A fresh copy of the defaults, so code that replaced entries in WinsockEntries can restore them
// or wrap them.
TWinsockEntries DefaultWinsockEntries() { return MakeDefaults(); }

// The one mutable table that every wrapper reads at call time; it is never destroyed, like the
// lock.
TWinsockEntries& WinsockEntries() {
  static auto* e = new TWinsockEntries(MakeDefaults());
  return *e;
}

void WSocketLoadWinsock() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  if (gStarted) return;
  TWSAData d;
  // Builds the version word from the two globals; a failing startup throws and leaves gStarted
  // false, so the next use tries again.
  int rc = WinsockEntries().startup(static_cast<WORD>(GReqVerLow | (GReqVerHigh << 8)), &d);
  if (rc != 0) throw ESocketException("Winsock startup error wsock32.dll - " + GetWindowsErr(rc));
  gData = d;
  gStarted.store(true, std::memory_order_release);
}

bool WSocketIsLoaded() { return gStarted.load(); }

// A forced load holds one use count until it is cancelled, so no unload cleans up in between.
// Repeated calls take only one count.
void WSocketForceLoadWinsock() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  if (gForced) return;
  gForced = true;
  gCount.fetch_add(1);
  WSocketLoadWinsock();
}

void WSocketCancelForceLoadWinsock() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  if (!gForced) return;
  gForced = false;
  // fetch_sub returns the previous value, so subtracting 1 gives the new count; if the forced use
  // was the only one, 1 goes to 0 and the library unloads.
  if (gCount.fetch_sub(1) - 1 <= 0) WSocketUnloadWinsock();
}

void WSocketUnloadWinsock() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  // Cleans up only when started and no use is counted.
  if (gStarted && gCount.load() == 0) {
    WinsockEntries().cleanup();
    gStarted = false;
    gData = TWSAData{};
  }
  gForced = false;
}

// Starts the library if needed to read its data, then unloads it again when no use is counted,
// leaving the state as it was.
TWSAData WinsockInfo() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  WSocketLoadWinsock();
  TWSAData d = gData;
  if (gCount.load() < 1) WSocketUnloadWinsock();
  return d;
}

int SafeWSocketGCount() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  return gCount.load();
}

bool WSocketForced() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  return gForced;
}

// Adjust the count without starting the library, for holders that keep it alive across several
// calls.
void WSocketTakeUse() { gCount.fetch_add(1); }
void WSocketDropUse() { gCount.fetch_sub(1); }

// ---- wrappers ---------------------------------------------------------------------------------

int WSocket_WSAStartup(WORD version, TWSAData* data) {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  // Calls the startup entry with the caller's version; the library only counts as started when it
  // succeeded and data was supplied.
  int rc = WinsockEntries().startup(version, data);
  if (rc == 0 && data) {
    gData = *data;
    gStarted = true;
  }
  return rc;
}

int WSocket_WSACleanup() {
  std::lock_guard<std::recursive_mutex> lk(LibLock());
  // Clears the started flag without looking at the use count.
  if (!gStarted) return Fail(WSANOTINITIALISED);
  gStarted = false;
  return WinsockEntries().cleanup();
}

void WSocket_WSASetLastError(int err) {
  // Even these take a Use, so reading or setting the error starts the library on first use.
  Use u;
  tLastError = err;
}
int WSocket_WSAGetLastError() {
  Use u;
  return tLastError;
}

int WSocket_WSACancelAsyncRequest(uintptr_t handle) {
  Use u;
  // An unknown handle gives WSAEINVAL.
  if (!CancelAsyncLookup(handle)) return Fail(WSAEINVAL);
  return 0;
}

uintptr_t WSocket_WSAAsyncGetHostByName(HWND wnd, UINT msg, const std::string& name) {
  Use u;
  // The entry is captured when the call is made, so replacing the table later does not change a
  // lookup already running.
  auto entry = WinsockEntries().gethostbyname;
  uintptr_t h = StartAsyncLookup(wnd, msg, [entry, name](std::vector<std::string>& out) {
    THostEnt he;
    int rc = entry(name, he);
    if (rc == 0)
      for (auto& a : he.h_addr_list) out.push_back(WSocket_inet_ntoa(a).str());
    return rc;
  });
  // A zero handle means the lookup did not start; the error then comes from errno.
  if (!h) tLastError = ErrnoToWinsock(errno);
  return h;
}

uintptr_t WSocket_WSAAsyncGetHostByAddr(HWND wnd, UINT msg, in_addr addr) {
  Use u;
  auto entry = WinsockEntries().gethostbyaddr;
  uintptr_t h = StartAsyncLookup(wnd, msg, [entry, addr](std::vector<std::string>& out) {
    THostEnt he;
    int rc = entry(addr, he);
    if (rc == 0) {
      // The name comes first, then any aliases; with the default entry only the name is there,
      // because HostByAddr fills no aliases.
      out.push_back(he.h_name);
      for (auto& a : he.h_aliases) out.push_back(a);
    }
    return rc;
  });
  if (!h) tLastError = ErrnoToWinsock(errno);
  return h;
}

std::vector<std::string> WSocketTakeLookupResult(uintptr_t handle) { return TakeAsyncLookupResult(handle); }

int WSocket_WSAAsyncSelect(TSocket s, HWND wnd, UINT msg, long events) {
  Use u;
  if (AsyncSelect(s, wnd, msg, events) != 0) return FailErrno();
  return 0;
}

const TServEnt* WSocket_getservbyname(const char* name, const char* proto) {
  Use u;
  // Per-thread storage: the returned pointer stays valid until the same thread calls this function
  // again. Null arguments become empty strings.
  thread_local TServEnt se;
  int rc = WinsockEntries().getservbyname(name ? name : "", proto ? proto : "", se);
  if (rc != 0) {
    Fail(rc);
    return nullptr;
  }
  return &se;
}

const TProtoEnt* WSocket_getprotobyname(const char* name) {
  Use u;
  thread_local TProtoEnt pe;
  int rc = WinsockEntries().getprotobyname(name ? name : "", pe);
  if (rc != 0) {
    Fail(rc);
    return nullptr;
  }
  return &pe;
}

const THostEnt* WSocket_gethostbyname(const char* name) {
  Use u;
  thread_local THostEnt he;
  int rc = WinsockEntries().gethostbyname(name ? name : "", he);
  if (rc != 0) {
    Fail(rc);
    return nullptr;
  }
  return &he;
}

const THostEnt* WSocket_gethostbyaddr(const void* addr, int len, int type) {
  Use u;
  // Only a four-byte IPv4 address is accepted.
  if (!addr || len != 4 || type != AF_INET) {
    Fail(WSAEINVAL);
    return nullptr;
  }
  thread_local THostEnt he;
  in_addr a;
  std::memcpy(&a, addr, 4);
  int rc = WinsockEntries().gethostbyaddr(a, he);
  if (rc != 0) {
    Fail(rc);
    return nullptr;
  }
  return &he;
}

int WSocket_gethostname(char* name, int len) {
  Use u;
  if (!name || len <= 0) return Fail(WSAEFAULT);
  if (WinsockEntries().gethostname(name, static_cast<size_t>(len)) != 0) return FailErrno();
  // Forces a final NUL in case the name was cut short; with len 1 the result is the empty string.
  name[len - 1] = 0;
  return 0;
}

TSocket WSocket_socket(int af, int type, int protocol) {
  Use u;
  int s = WinsockEntries().socket(af, type, protocol);
  if (s < 0) return FailErrno();
  return s;
}

int WSocket_shutdown(TSocket s, int how) {
  Use u;
  // A listening socket is not connected, and WinSock refuses to shut it down; here the call would
  // end the listening (and leave a descriptor that reports a connection to accept for ever).
  int listening = 0;
  socklen_t len = sizeof listening;
  // The listening check runs before the shutdown, and a failing check lets the shutdown go ahead.
  if (WinsockEntries().getsockopt(s, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) == 0 && listening)
    return Fail(WSAENOTCONN);
  if (WinsockEntries().shutdown(s, how) != 0) return FailErrno();
  return 0;
}

int WSocket_setsockopt(TSocket s, int level, int optname, const void* optval, int optlen) {
  Use u;
  int pl, pn;
  // An option without a POSIX equivalent gives WSAENOPROTOOPT before the buffer is looked at.
  if (!WinsockOptionToPosix(level, optname, pl, pn)) return Fail(WSAENOPROTOOPT);
  if (!optval || optlen < 0) return Fail(WSAEFAULT);
  int rc;
  if (pl == SOL_SOCKET && pn == SO_LINGER) {
    if (optlen < static_cast<int>(sizeof(TWSLinger))) return Fail(WSAEFAULT);
    TWSLinger wl;
    std::memcpy(&wl, optval, sizeof wl);
    // WinSock's linger has 16-bit fields; it is copied into the POSIX layout, with any nonzero
    // onoff becoming 1.
    linger l{wl.l_onoff ? 1 : 0, wl.l_linger};
    rc = WinsockEntries().setsockopt(s, pl, pn, &l, sizeof l);
  } else if (pl == SOL_SOCKET && (pn == SO_SNDTIMEO || pn == SO_RCVTIMEO)) {
    if (optlen < 4) return Fail(WSAEFAULT);
    int32_t ms;
    std::memcpy(&ms, optval, 4);
    // WinSock timeouts are 32-bit milliseconds; 1500 becomes 1 s and 500000 µs.
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    rc = WinsockEntries().setsockopt(s, pl, pn, &tv, sizeof tv);
  } else if (pl == IPPROTO_IP && (pn == IP_ADD_MEMBERSHIP || pn == IP_DROP_MEMBERSHIP || pn == IP_MULTICAST_IF)) {
    rc = WinsockEntries().setsockopt(s, pl, pn, optval, static_cast<socklen_t>(optlen));
  } else {
    // Boolean and integer options: WinSock takes any 32-bit (or shorter) value.
    int v = 0;
    if (optlen >= 4) {
      int32_t t;
      std::memcpy(&t, optval, 4);
      v = t;
    } else if (optlen >= 1) {
      // A value shorter than 4 bytes is read from its first byte only.
      v = *static_cast<const unsigned char*>(optval);
    } else {
      return Fail(WSAEFAULT);
    }
    // For on/off options any nonzero value is stored as 1; for example, a one-byte 5 becomes 1.
    if (PosixOptionIsSwitch(pl, pn)) v = v ? 1 : 0;
    rc = WinsockEntries().setsockopt(s, pl, pn, &v, sizeof v);
  }
  if (rc != 0) return FailErrno();
  return 0;
}

int WSocket_getsockopt(TSocket s, int level, int optname, void* optval, int* optlen) {
  Use u;
  int pl, pn;
  if (!WinsockOptionToPosix(level, optname, pl, pn)) return Fail(WSAENOPROTOOPT);
  if (!optval || !optlen || *optlen < 0) return Fail(WSAEFAULT);
  if (pl == SOL_SOCKET && pn == SO_LINGER) {
    if (*optlen < static_cast<int>(sizeof(TWSLinger))) return Fail(WSAEFAULT);
    linger l{};
    socklen_t len = sizeof l;
    if (WinsockEntries().getsockopt(s, pl, pn, &l, &len) != 0) return FailErrno();
    // The POSIX linger is narrowed back into WinSock's 16-bit fields.
    TWSLinger wl{static_cast<uint16_t>(l.l_onoff ? 1 : 0), static_cast<uint16_t>(l.l_linger)};
    std::memcpy(optval, &wl, sizeof wl);
    *optlen = sizeof wl;
    return 0;
  }
  if (pl == SOL_SOCKET && (pn == SO_SNDTIMEO || pn == SO_RCVTIMEO)) {
    if (*optlen < 4) return Fail(WSAEFAULT);
    timeval tv{};
    socklen_t len = sizeof tv;
    if (WinsockEntries().getsockopt(s, pl, pn, &tv, &len) != 0) return FailErrno();
    // A timeval of 2 s and 250000 µs reads back as 2250 ms; microseconds below a millisecond are
    // dropped.
    int32_t ms = static_cast<int32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    std::memcpy(optval, &ms, 4);
    *optlen = 4;
    return 0;
  }
  if (*optlen < 4) return Fail(WSAEFAULT);
  int v = 0;
  socklen_t len = sizeof v;
  if (WinsockEntries().getsockopt(s, pl, pn, &v, &len) != 0) return FailErrno();
  // The pending socket error comes back as a WinSock code, not as errno.
  if (pl == SOL_SOCKET && pn == SO_ERROR) v = ErrnoToWinsock(v);
  if (pl == SOL_SOCKET && pn == SO_TYPE) v = PosixSocketTypeToWinsock(v);
  int32_t t = v;
  std::memcpy(optval, &t, 4);
  *optlen = 4;
  return 0;
}

int WSocket_sendto(TSocket s, const void* buf, int len, int flags, const sockaddr* to, int tolen) {
  Use u;
  if (len < 0) return Fail(WSAEINVAL);
  // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE.
  ssize_t n = WinsockEntries().sendto(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL, to,
                                      static_cast<socklen_t>(tolen));
  if (n < 0) {
    int e = errno;
    // On a full buffer, FD_WRITE is asked for again so the caller hears when room returns.
    if (e == EAGAIN || e == EWOULDBLOCK || e == ENOBUFS) AsyncSelectRearm(s, FD_WRITE);
    return Fail(ErrnoToWinsock(e));
  }
  return static_cast<int>(n);
}

int WSocket_send(TSocket s, const void* buf, int len, int flags) {
  Use u;
  if (len < 0) return Fail(WSAEINVAL);
  ssize_t n = WinsockEntries().send(s, buf, static_cast<size_t>(len), flags | MSG_NOSIGNAL);
  if (n < 0) {
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) AsyncSelectRearm(s, FD_WRITE);
    return Fail(ErrnoToWinsock(e));
  }
  if (n < len) AsyncSelectRearm(s, FD_WRITE);  // the rest goes when there is room again
  return static_cast<int>(n);
}

int WSocket_sendv(TSocket s, const iovec* iov, int count, int flags) {
  Use u;
  if (!iov || count <= 0) return Fail(WSAEINVAL);
  size_t total = 0;
  // The total requested, compared below with what was sent to detect a partial write.
  for (int i = 0; i < count; ++i) total += iov[i].iov_len;
  ssize_t n = WinsockEntries().sendv(s, iov, count, flags | MSG_NOSIGNAL);
  if (n < 0) {
    int e = errno;
    if (e == EAGAIN || e == EWOULDBLOCK) AsyncSelectRearm(s, FD_WRITE);
    return Fail(ErrnoToWinsock(e));
  }
  if (static_cast<size_t>(n) < total) AsyncSelectRearm(s, FD_WRITE);
  return static_cast<int>(n);
}

uint16_t WSocket_ntohs(uint16_t v) {
  Use u;
  // The byte order helpers also take a Use, so they too start the library on first use.
  return ntohs(v);
}
uint32_t WSocket_ntohl(uint32_t v) {
  Use u;
  return ntohl(v);
}
uint16_t WSocket_htons(uint16_t v) {
  Use u;
  return htons(v);
}
uint32_t WSocket_htonl(uint32_t v) {
  Use u;
  return htonl(v);
}

int WSocket_listen(TSocket s, int backlog) {
  Use u;
  if (WinsockEntries().listen(s, backlog) != 0) return FailErrno();
  return 0;
}

int WSocket_ioctlsocket(TSocket s, unsigned long cmd, unsigned long* arg) {
  Use u;
  if (!arg) return Fail(WSAEFAULT);
  // Reports how many bytes can be read now.
  if (cmd == WS_FIONREAD) {
    int n = 0;
    if (WinsockEntries().ioctl(s, FIONREAD, &n) != 0) return FailErrno();
    *arg = static_cast<unsigned long>(n);
    return 0;
  }
  if (cmd == WS_FIONBIO) {
    // Non-blocking mode is set on the descriptor through fcntl, not through the entry table; *arg
    // nonzero turns it on.
    int fl = ::fcntl(s, F_GETFL);
    if (fl < 0) return FailErrno();
    fl = *arg ? (fl | O_NONBLOCK) : (fl & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, fl) != 0) return FailErrno();
    return 0;
  }
  if (cmd == WS_SIOCATMARK) {
    int at = 0;
    if (WinsockEntries().ioctl(s, SIOCATMARK, &at) != 0) return FailErrno();
    *arg = at ? 1 : 0;
    return 0;
  }
  // Any other command gives WSAEINVAL.
  return Fail(WSAEINVAL);
}

bool WSocketPeerHasClosed(TSocket s) {
  Use u;
  pollfd p{};
  p.fd = s;
  p.events = POLLRDHUP;
  // Polls with a zero timeout; no event, or a failed poll, counts as not closed.
  if (WinsockEntries().poll(&p, 1, 0) != 1) return false;
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int WSocket_WSAIoctl(TSocket s, unsigned long code, const void* in, unsigned long inLen, void* out,
                     unsigned long outLen, unsigned long* bytesReturned) {
  Use u;
  if (bytesReturned) *bytesReturned = 0;
  if (code == SIO_KEEPALIVE_VALS) {
    if (!in || inLen < sizeof(TTcpKeepAlive)) return Fail(WSAEFAULT);
    TTcpKeepAlive ka;
    std::memcpy(&ka, in, sizeof ka);
    int on = ka.onoff ? 1 : 0;
    if (WinsockEntries().setsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) return FailErrno();
    // When keepalive is being turned off, only SO_KEEPALIVE is changed; bytesReturned stays 0 in
    // every case.
    if (on) {
      // WinSock gives milliseconds and POSIX wants whole seconds. The value is rounded down with a
      // minimum of 1: 2500 ms gives 2 s, and 500 ms gives 1 s.
      int idle = static_cast<int>(ka.keepalivetime / 1000);
      int intvl = static_cast<int>(ka.keepaliveinterval / 1000);
      if (idle < 1) idle = 1;
      if (intvl < 1) intvl = 1;
      if (WinsockEntries().setsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0) return FailErrno();
      if (WinsockEntries().setsockopt(s, IPPROTO_TCP, TCP_KEEPINTVL, &intvl, sizeof intvl) != 0) return FailErrno();
    }
    return 0;
  }
  return Fail(WSAEOPNOTSUPP);  // capturing every packet of an interface has no equivalent here
}

AnsiString WSocket_inet_ntoa(in_addr addr) {
  Use u;
  char buf[INET_ADDRSTRLEN];
  // Failed conversion gives an empty string.
  if (!::inet_ntop(AF_INET, &addr, buf, sizeof buf)) return AnsiString();
  return AnsiString(buf);
}

uint32_t WSocket_inet_addr(const char* text) {
  Use u;
  if (!text) return INADDR_NONE;
  in_addr a;
  // inet_aton also accepts shorter forms such as "127.1" and hexadecimal or octal parts.
  if (::inet_aton(text, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

int WSocket_getsockname(TSocket s, sockaddr* name, int* namelen) {
  Use u;
  if (!name || !namelen) return Fail(WSAEFAULT);
  // namelen is the buffer size going in and the address length coming out.
  socklen_t l = static_cast<socklen_t>(*namelen);
  if (WinsockEntries().getsockname(s, name, &l) != 0) return FailErrno();
  *namelen = static_cast<int>(l);
  return 0;
}

int WSocket_getpeername(TSocket s, sockaddr* name, int* namelen) {
  Use u;
  if (!name || !namelen) return Fail(WSAEFAULT);
  socklen_t l = static_cast<socklen_t>(*namelen);
  if (WinsockEntries().getpeername(s, name, &l) != 0) return FailErrno();
  *namelen = static_cast<int>(l);
  return 0;
}

int WSocket_connect(TSocket s, const sockaddr* name, int namelen) {
  Use u;
  int rc = WinsockEntries().connect(s, name, static_cast<socklen_t>(namelen));
  int err = rc == 0 ? 0 : errno;
  // The async-select layer gets the raw outcome, and the error it returns is the one reported; 0
  // means the connect went ahead.
  err = AsyncSelectConnectStarted(s, rc, err);
  if (err != 0) return Fail(ErrnoToWinsock(err));
  return 0;
}

int WSocket_closesocket(TSocket s) {
  Use u;
  // Forgotten before the close, so no notification is tied to a descriptor number that the system
  // may hand out again.
  AsyncSelectForget(s);
  if (WinsockEntries().close(s) != 0) {
    int e = errno;
    if (e == EINTR) return 0;  // the descriptor is gone all the same
    return Fail(ErrnoToWinsock(e));
  }
  return 0;
}

int WSocket_bind(TSocket s, const sockaddr* name, int namelen) {
  Use u;
  if (WinsockEntries().bind(s, name, static_cast<socklen_t>(namelen)) != 0) return FailErrno();
  return 0;
}

TSocket WSocket_accept(TSocket s, sockaddr* addr, int* addrlen) {
  Use u;
  socklen_t l = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
  int r = WinsockEntries().accept(s, addr, addrlen ? &l : nullptr);
  // errno is captured at once, before the async-select calls below can change it.
  int e = errno;
  if (r < 0 && (e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM)) {
    // Out of descriptors or memory: the waiting connection would report itself again at once, for
    // as long as the shortage lasts. Accepting pauses briefly instead of spinning.
    AsyncSelectRearmAfter(s, FD_ACCEPT, kAcceptRetryMs);
    return Fail(ErrnoToWinsock(e));
  }
  // Every outcome other than a shortage asks to hear of the next waiting connection right away.
  AsyncSelectRearm(s, FD_ACCEPT);
  if (r < 0) return Fail(ErrnoToWinsock(e));
  // The new socket is connected even when its peer has already reset it (and so has no peer name).
  AsyncSelectAccepted(r);
  if (addrlen) *addrlen = static_cast<int>(l);
  return r;
}

int WSocket_recv(TSocket s, void* buf, int len, int flags) {
  Use u;
  if (len < 0) return Fail(WSAEINVAL);
  ssize_t n = WinsockEntries().recv(s, buf, static_cast<size_t>(len), flags);
  // errno is saved before the rearm, which may change it.
  int e = errno;
  // A receive re-enables FD_READ; a peek leaves the data and so must not ask to be told again.
  if (!(flags & MSG_PEEK)) AsyncSelectRearm(s, FD_READ);
  if (n < 0) return Fail(ErrnoToWinsock(e));
  return static_cast<int>(n);
}

int WSocket_recvfrom(TSocket s, void* buf, int len, int flags, sockaddr* from, int* fromlen) {
  Use u;
  if (len < 0) return Fail(WSAEINVAL);
  socklen_t l = fromlen ? static_cast<socklen_t>(*fromlen) : 0;
  ssize_t n = WinsockEntries().recvfrom(s, buf, static_cast<size_t>(len), flags, from, fromlen ? &l : nullptr);
  int e = errno;
  if (!(flags & MSG_PEEK)) AsyncSelectRearm(s, FD_READ);
  if (n < 0) return Fail(ErrnoToWinsock(e));
  // fromlen is updated only when a datagram was received.
  if (fromlen) *fromlen = static_cast<int>(l);
  return static_cast<int>(n);
}
