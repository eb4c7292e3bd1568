/*
 * Implements the blocking client socket over POSIX sockets. Open turns Host (looked up) or Address
 * (parsed) into an IPv4 address and connects a non-blocking descriptor, bounding the wait by
 * ConnectTimeout, then stores the descriptor and target in the embedded TCustomWinSocket.
 * TWinSocketStream reads and writes that descriptor through PollFor with its TimeOut. A failing
 * send or receive goes to the owning TClientSocket's Fail, which runs OnError, closes, and raises
 * ESocketError with the errno translated to a WinSock number, unless the handler cleared the code.
 */
#include "platform/ClientSocket.h"

#include "platform/Winsock.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Code 42 with api "recv" gives "Socket error: <text> (42), on API 'recv'"; a null text becomes
// "Unknown error".
AnsiString SocketErrorMessage(int code, const char* api) {
  const char* text = SystemSocketErrorText(code);
  return AnsiString("Socket error: ") + (text ? text : "Unknown error") + " (" + IntToStr(code) + "), on API '" +
         api + "'";
}

namespace {

[[noreturn]] void Raise(int code, const char* api) { throw ESocketError(SocketErrorMessage(code, api), code); }

AnsiString AddressText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
  return AnsiString(buf);
}

// False for a closed descriptor, a failing call or a non-IPv4 family; callers then fall back to an
// empty address and port 0, or to the remembered remote values.
bool Name(int fd, bool local, sockaddr_in& a) {
  socklen_t len = sizeof a;
  if (fd < 0) return false;
  return (local ? getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len)
                : getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len)) == 0 &&
         a.sin_family == AF_INET;
}

// poll for one event, going on after interruptions; the time left shrinks accordingly.
int PollFor(int fd, short events, int ms) {
  // A negative ms counts as 0, a single poll that does not wait. The time left is recomputed each
  // round, so a retry after EINTR waits only the rest. The result is -1 on error, 0 on time-out,
  // otherwise the revents bits.
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
  for (;;) {
    int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd, events, 0};
    int r = poll(&p, 1, left < 0 ? 0 : left);
    if (r < 0 && errno == EINTR) continue;
    return r < 0 ? -1 : (r == 0 ? 0 : p.revents);
  }
}

}  // namespace

AnsiString TCustomWinSocket::LocalAddress() const {
  sockaddr_in a{};
  return Name(fd_, true, a) ? AddressText(a) : AnsiString();
}
int TCustomWinSocket::LocalPort() const {
  sockaddr_in a{};
  return Name(fd_, true, a) ? ntohs(a.sin_port) : 0;
}
// A connection reset by the peer has no peer name any more: the address it was made to stands in.
AnsiString TCustomWinSocket::RemoteAddress() const {
  sockaddr_in a{};
  return Name(fd_, false, a) ? AddressText(a) : remoteAddress_;
}
int TCustomWinSocket::RemotePort() const {
  sockaddr_in a{};
  return Name(fd_, false, a) ? ntohs(a.sin_port) : remotePort_;
}

// A zero-wait poll: nothing pending means open. POLLERR or POLLHUP means broken. Otherwise one
// byte is peeked, so unread data still counts as open.
bool TCustomWinSocket::PeerClosed() const {
  if (fd_ < 0) return true;
  int ev = PollFor(fd_, POLLIN | POLLRDHUP, 0);
  if (ev <= 0) return false;
  if (ev & (POLLERR | POLLHUP)) return true;
  char c;
  // MSG_PEEK leaves the byte for later reads. 0 bytes is an orderly close; EAGAIN, EWOULDBLOCK or
  // EINTR mean nothing was really there.
  ssize_t n = recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool TCustomWinSocket::PeerShutDown() const {
  if (fd_ < 0) return true;
  // Only POLLRDHUP is asked for, but poll reports POLLERR and POLLHUP regardless, so a broken
  // connection counts as well. No peek is made, so pending data does not matter.
  int ev = PollFor(fd_, POLLRDHUP, 0);
  return ev > 0 && (ev & (POLLRDHUP | POLLERR | POLLHUP)) != 0;
}

// Streams reach Fail through this owner pointer.
TClientSocket::TClientSocket(TComponent* Owner) : TComponent(Owner) { socket_.owner_ = this; }

TClientSocket::~TClientSocket() { Close(); }

void TClientSocket::Close() {
  // fd_ is cleared before closing, so Active and Connected read false from here on and a second
  // Close returns at once.
  if (socket_.fd_ < 0) return;
  int fd = socket_.fd_;
  socket_.fd_ = -1;
  ::close(fd);
}

int TClientSocket::LookupPort(const AnsiString& service) const {
  servent se{};
  servent* res = nullptr;
  char buf[1024];
  // Success needs both a zero return and a non-null result; the caller-supplied 1024-byte buffer
  // holds the entry's strings.
  if (getservbyname_r(service.c_str(), "tcp", &se, buf, sizeof buf, &res) == 0 && res) return ntohs(res->s_port);
  // No TCP service of that name in the services database.
  throw ESocketError("Unknown service name '" + service + "'\r\n" + SocketErrorMessage(WSATYPE_NOT_FOUND, "getservbyname"),
                     WSATYPE_NOT_FOUND);
}

void TClientSocket::Open() {
  if (Active()) return;
  // The port is checked before any lookup, so 0 or 70000 fails as WSAEINVAL on "connect" without
  // resolving the name.
  if (Port < 1 || Port > 65535) Raise(WSAEINVAL, "connect");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(Port));
  if (!Host.IsEmpty()) {
    addrinfo hints{};
    hints.ai_family = AF_INET;  // the console speaks IPv4
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(Host.c_str(), nullptr, &hints, &res);
    if (rc != 0) Raise(GaiToWinsock(rc), "gethostbyname");
    // Only the first result is used; the hints allow only IPv4, so reading it as sockaddr_in
    // holds.
    to.sin_addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
  } else if (inet_pton(AF_INET, Address.c_str(), &to.sin_addr) != 1) {
    Raise(WSAEINVAL, "inet_addr");
  }
  // Non-blocking so the connect can be bounded; the flag stays set, which is why the stream calls
  // poll first and pass MSG_DONTWAIT.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) Raise(ErrnoToWinsock(errno), "socket");
  int err = 0;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    err = errno;
    // For a connect in progress, a poll returning 0 is a time-out. Any other poll result, -1
    // included, takes the outcome from SO_ERROR, which is 0 on success. Any other errno from
    // connect fails at once.
    if (err == EINPROGRESS) {
      int ev = PollFor(fd, POLLOUT, ConnectTimeout);
      if (ev == 0) {
        err = ETIMEDOUT;
      } else {
        socklen_t len = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      }
    }
  }
  if (err != 0) {
    ::close(fd);
    Raise(ErrnoToWinsock(err), "connect");
  }
  // Stored only on success. The target is remembered so RemoteAddress and RemotePort still answer
  // once getpeername fails.
  socket_.fd_ = fd;
  socket_.remoteAddress_ = AddressText(to);
  socket_.remotePort_ = Port;
}

void TClientSocket::Fail(TErrorEvent event, int code, const char* api) {
  // The handler gets a modifiable copy. The connection closes before raising, so the exception
  // always leaves the socket inactive.
  int c = code;
  if (OnError) OnError(this, &socket_, event, c);
  Close();
  if (c != 0) Raise(c, api);
}

TWinSocketStream::TWinSocketStream(TCustomWinSocket* socket, int timeoutMs) : TimeOut(timeoutMs), socket_(socket) {}

bool TWinSocketStream::WaitForData(int ms) {
  if (!socket_->Connected()) return false;
  return PollFor(socket_->fd_, POLLIN, ms) > 0;
}

int TWinSocketStream::Read(void* buffer, int count) {
  // Returns 0 on time-out, on the peer's close (recv gives 0) and on EAGAIN after a readable poll.
  // Other errors go to Fail, and the final return 0 is reached only if the handler cleared the
  // code.
  if (!socket_->Connected() || count <= 0) return 0;
  if (PollFor(socket_->fd_, POLLIN, TimeOut) <= 0) return 0;
  for (;;) {
    ssize_t n = recv(socket_->fd_, buffer, static_cast<std::size_t>(count), MSG_DONTWAIT);
    if (n >= 0) return static_cast<int>(n);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    socket_->owner_->Fail(eeReceive, ErrnoToWinsock(errno), "recv");
    return 0;
  }
}

int TWinSocketStream::Write(const void* buffer, int count) {
  const char* p = static_cast<const char*>(buffer);
  int done = 0;
  // Stops once Fail has closed the socket or the time-out passes, returning the partial count. A
  // send returning 0 is reported as EPIPE.
  while (done < count && socket_->Connected()) {
    ssize_t n = send(socket_->fd_, p + done, static_cast<std::size_t>(count - done), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<int>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (PollFor(socket_->fd_, POLLOUT, TimeOut) <= 0) break;  // no room within the time-out
      continue;
    }
    socket_->owner_->Fail(eeSend, ErrnoToWinsock(n < 0 ? errno : EPIPE), "send");
    break;
  }
  return done;
}
