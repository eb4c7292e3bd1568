/*
 * Translates the POSIX socket layer's error numbers and getaddrinfo codes into Winsock error
 * codes, and gives English text for those codes. It also maps Winsock socket-option level and name
 * pairs, and socket types, between Winsock and POSIX. Errors go one way: an errno or resolver code
 * becomes a Winsock code through ErrnoToWinsock or GaiToWinsock, and that code gets its text from
 * WinsockErrorText or SystemSocketErrorText. Option names go from Winsock to POSIX, and
 * PosixOptionIsSwitch then tells, on the POSIX pair, whether the option's value is an on/off
 * integer. No function keeps any state.
 */
#include "platform/Winsock.h"

#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

int ErrnoToWinsock(int err) {
  // Several errno values share one code. EAGAIN and EINPROGRESS both become WSAEWOULDBLOCK, so a
  // non-blocking connect still in progress reads as would-block, and EPIPE reads as a reset
  // connection. EWOULDBLOCK has no case of its own because on Linux it equals EAGAIN and would be
  // a duplicate label.
  switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAEBADF;
    case EACCES: case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE: case ENFILE: return WSAEMFILE;
    case EAGAIN: case EINPROGRESS: return WSAEWOULDBLOCK;
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET: case EPIPE: return WSAECONNRESET;
    case ENOBUFS: case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETOOMANYREFS: return WSAETOOMANYREFS;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    case ENOTEMPTY: return WSAENOTEMPTY;
    case EUSERS: return WSAEUSERS;
    case EDQUOT: return WSAEDQUOT;
    case ESTALE: return WSAESTALE;
    case EREMOTE: return WSAEREMOTE;
    case ENOSYS: return WSASYSNOTREADY;  // what the system cannot do here at all
    // A value with no Winsock counterpart comes back as the raw errno, for which WinsockErrorText
    // may have no text.
    default: return err;
  }
}

int GaiToWinsock(int gaiErr) {
  switch (gaiErr) {
    case 0: return 0;
    case EAI_NONAME: return WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return WSATRY_AGAIN;
    case EAI_FAIL: return WSANO_RECOVERY;
#ifdef EAI_NODATA
    case EAI_NODATA: return WSANO_DATA;
#endif
    case EAI_ADDRFAMILY: return WSANO_DATA;
    case EAI_MEMORY: return WSAENOBUFS;
    case EAI_FAMILY: return WSAEAFNOSUPPORT;
    // The resolver leaves the cause in errno, which is read here at once. Nothing that can change
    // errno may run between the failing getaddrinfo call and this one.
    case EAI_SYSTEM: return ErrnoToWinsock(errno);
    // Resolver codes are not errno values, so an unknown one is reported as non-recoverable
    // instead of being passed through.
    default: return WSANO_RECOVERY;
  }
}

const char* WinsockErrorText(int code) {
  // The texts are string literals that live for the whole program. A code not listed gives null,
  // which callers must check before using the result.
  switch (code) {
    case 0: return "No Error";
    case WSAEINTR: return "Interrupted system call";
    case WSAEBADF: return "Bad file number";
    case WSAEACCES: return "Permission denied";
    case WSAEFAULT: return "Bad address";
    case WSAEINVAL: return "Invalid argument";
    case WSAEMFILE: return "Too many open files";
    case WSAEWOULDBLOCK: return "Operation would block";
    case WSAEINPROGRESS: return "Operation now in progress";
    case WSAEALREADY: return "Operation already in progress";
    case WSAENOTSOCK: return "Socket operation on non-socket";
    case WSAEDESTADDRREQ: return "Destination address required";
    case WSAEMSGSIZE: return "Message too long";
    case WSAEPROTOTYPE: return "Protocol wrong type for socket";
    case WSAENOPROTOOPT: return "Protocol not available";
    case WSAEPROTONOSUPPORT: return "Protocol not supported";
    case WSAESOCKTNOSUPPORT: return "Socket type not supported";
    case WSAEOPNOTSUPP: return "Operation not supported on socket";
    case WSAEPFNOSUPPORT: return "Protocol family not supported";
    case WSAEAFNOSUPPORT: return "Address family not supported by protocol family";
    case WSAEADDRINUSE: return "Address already in use";
    case WSAEADDRNOTAVAIL: return "Address not available";
    case WSAENETDOWN: return "Network is down";
    case WSAENETUNREACH: return "Network is unreachable";
    case WSAENETRESET: return "Network dropped connection on reset";
    case WSAECONNABORTED: return "Connection aborted";
    case WSAECONNRESET: return "Connection reset by peer";
    case WSAENOBUFS: return "No buffer space available";
    case WSAEISCONN: return "Socket is already connected";
    case WSAENOTCONN: return "Socket is not connected";
    case WSAESHUTDOWN: return "Can't send after socket shutdown";
    case WSAETOOMANYREFS: return "Too many references: can't splice";
    case WSAETIMEDOUT: return "Connection timed out";
    case WSAECONNREFUSED: return "Connection refused";
    case WSAELOOP: return "Too many levels of symbolic links";
    case WSAENAMETOOLONG: return "File name too long";
    case WSAEHOSTDOWN: return "Host is down";
    case WSAEHOSTUNREACH: return "No route to host";
    case WSAENOTEMPTY: return "Directory not empty";
    case WSAEPROCLIM: return "Too many processes";
    case WSAEUSERS: return "Too many users";
    case WSAEDQUOT: return "Disc quota exceeded";
    case WSAESTALE: return "Stale NFS file handle";
    case WSAEREMOTE: return "Too many levels of remote in path";
    case WSASYSNOTREADY: return "Network sub-system is unusable";
    case WSAVERNOTSUPPORTED: return "WinSock DLL cannot support this application";
    case WSANOTINITIALISED: return "WinSock not initialized";
    case WSAHOST_NOT_FOUND: return "Host not found";
    case WSATRY_AGAIN: return "Non-authoritative host not found";
    case WSANO_RECOVERY: return "Non-recoverable error";
    case WSANO_DATA: return "No Data";
    default: return nullptr;
  }
}

const char* SystemSocketErrorText(int code) {
  // This code has text here but not in WinsockErrorText; every other code takes that function's
  // answer.
  if (code == WSATYPE_NOT_FOUND) return "Class type not found";
  return WinsockErrorText(code);
}

bool WinsockOptionToPosix(int level, int name, int& plevel, int& pname) {
  // plevel is written as soon as the level is known, even when the name is then rejected, so the
  // outputs mean something only when the result is true. An unknown level leaves both untouched.
  if (level == WS_SOL_SOCKET) {
    plevel = SOL_SOCKET;
    switch (name) {
      case WS_SO_DEBUG: pname = SO_DEBUG; return true;
      case WS_SO_ACCEPTCONN: pname = SO_ACCEPTCONN; return true;
      case WS_SO_REUSEADDR: pname = SO_REUSEADDR; return true;
      case WS_SO_KEEPALIVE: pname = SO_KEEPALIVE; return true;
      case WS_SO_DONTROUTE: pname = SO_DONTROUTE; return true;
      case WS_SO_BROADCAST: pname = SO_BROADCAST; return true;
      case WS_SO_LINGER: pname = SO_LINGER; return true;
      case WS_SO_OOBINLINE: pname = SO_OOBINLINE; return true;
      case WS_SO_SNDBUF: pname = SO_SNDBUF; return true;
      case WS_SO_RCVBUF: pname = SO_RCVBUF; return true;
      case WS_SO_SNDLOWAT: pname = SO_SNDLOWAT; return true;
      case WS_SO_RCVLOWAT: pname = SO_RCVLOWAT; return true;
      case WS_SO_SNDTIMEO: pname = SO_SNDTIMEO; return true;
      case WS_SO_RCVTIMEO: pname = SO_RCVTIMEO; return true;
      case WS_SO_ERROR: pname = SO_ERROR; return true;
      case WS_SO_TYPE: pname = SO_TYPE; return true;
    }
    return false;
  }
  if (level == WS_IPPROTO_IP) {
    plevel = IPPROTO_IP;
    switch (name) {
      case WS_IP_OPTIONS: pname = IP_OPTIONS; return true;
      case WS_IP_MULTICAST_IF: pname = IP_MULTICAST_IF; return true;
      case WS_IP_MULTICAST_TTL: pname = IP_MULTICAST_TTL; return true;
      case WS_IP_MULTICAST_LOOP: pname = IP_MULTICAST_LOOP; return true;
      case WS_IP_ADD_MEMBERSHIP: pname = IP_ADD_MEMBERSHIP; return true;
      case WS_IP_DROP_MEMBERSHIP: pname = IP_DROP_MEMBERSHIP; return true;
      case WS_IP_TTL: pname = IP_TTL; return true;
      case WS_IP_TOS: pname = IP_TOS; return true;
    }
    return false;
  }
  if (level == WS_IPPROTO_TCP) {
    plevel = IPPROTO_TCP;
    // TCP_NODELAY is the only TCP-level option mapped; any other name falls through to false.
    if (name == WS_TCP_NODELAY) {
      pname = TCP_NODELAY;
      return true;
    }
  }
  return false;
}

bool PosixOptionIsSwitch(int plevel, int pname) {
  // The listed options take an int that is off when 0 and on otherwise. The others carry numbers
  // or structures, such as SO_LINGER's struct linger, the SO_RCVTIMEO timeout and the buffer
  // sizes.
  if (plevel == SOL_SOCKET)
    return pname == SO_REUSEADDR || pname == SO_KEEPALIVE || pname == SO_BROADCAST || pname == SO_OOBINLINE ||
           pname == SO_DONTROUTE || pname == SO_DEBUG;
  if (plevel == IPPROTO_TCP) return pname == TCP_NODELAY;
  // IP_MULTICAST_LOOP is the only IP-level switch; IP_TTL and IP_TOS carry numbers.
  if (plevel == IPPROTO_IP) return pname == IP_MULTICAST_LOOP;
  return false;
}

int PosixSocketTypeToWinsock(int type) {
  switch (type) {
    case SOCK_STREAM: return WS_SOCK_STREAM;
    case SOCK_DGRAM: return WS_SOCK_DGRAM;
    case SOCK_RAW: return WS_SOCK_RAW;
    // A type without a case here, such as SOCK_SEQPACKET, is returned unchanged.
    default: return type;
  }
}
