#include "platform/Icmp.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <linux/errqueue.h>
#include <linux/icmp.h>
#include <map>
#include <memory>
#include <mutex>
#include <netinet/ip.h>
#include <poll.h>
#include <strings.h>
#include <sys/random.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// What one received packet says: an answer to a request of this handle (ours), which one (the
// sequence number and where it was sent), and the answer itself.
struct TAnswer {
  bool ours = false;
  bool more = false;  // the read stopped at its limit with packets still waiting
  uint16_t seq = 0;
  uint32_t dest = 0;
  uint32_t status = 0;
  uint32_t from = 0;
  uint8_t ttl = 0;
  const uint8_t* data = nullptr;
  std::size_t dataLen = 0;
};

// An echo request waiting for its answer. Another request's wait may read the answer: it is kept
// here, with the time it came.
struct TRequest {
  uint16_t seq = 0;
  uint32_t dest = 0;
  bool answered = false;
  TAnswer answer;
  std::vector<uint8_t> data;
  Clock::time_point at;
  QEventLoop* loop = nullptr;  // while it waits for its socket
};

struct THandle {
  int fd = -1;
  TIcmpSocketKind kind = TIcmpSocketKind::None;
  uint16_t id = 0;   // raw sockets: the identifier of this handle's requests
  uint16_t seq = 0;  // the sequence number of the last request
  bool closed = false;
  // The requests waiting on this handle, innermost last: a handler run during one wait may send an
  // echo of its own on the handle, which then waits inside it.
  std::vector<TRequest*> requests;
};

std::mutex gLock;
std::map<HICMP, std::shared_ptr<THandle>> gHandles;
HICMP gNextHandle = 1;

std::shared_ptr<THandle> Find(HICMP h) {
  std::lock_guard<std::mutex> g(gLock);
  auto it = gHandles.find(h);
  return it == gHandles.end() ? nullptr : it->second;
}

uint16_t Checksum(const uint8_t* p, std::size_t n) {
  uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < n; i += 2) sum += static_cast<uint32_t>(p[i] << 8 | p[i + 1]);
  if (n & 1) sum += static_cast<uint32_t>(p[n - 1] << 8);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint16_t>(~sum & 0xFFFF);
}

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

uint32_t StatusOf(int type, int code) {
  switch (type) {
    case ICMP_ECHOREPLY: return IP_SUCCESS;
    case ICMP_TIME_EXCEEDED: return code == ICMP_EXC_FRAGTIME ? IP_TTL_EXPIRED_REASSEM : IP_TTL_EXPIRED_TRANSIT;
    case ICMP_PARAMETERPROB: return IP_PARAM_PROBLEM;
    case ICMP_DEST_UNREACH:
      switch (code) {
        case ICMP_NET_UNREACH:
        case ICMP_NET_UNKNOWN:
        case ICMP_NET_UNR_TOS: return IP_DEST_NET_UNREACHABLE;
        case ICMP_PROT_UNREACH: return IP_DEST_PROT_UNREACHABLE;
        case ICMP_PORT_UNREACH: return IP_DEST_PORT_UNREACHABLE;
        case ICMP_FRAG_NEEDED: return IP_PACKET_TOO_BIG;
        default: return IP_DEST_HOST_UNREACHABLE;
      }
    default: return IP_GENERAL_FAILURE;
  }
}

// A packet from a raw socket: IP header, then ICMP. Reports about a request carry its IP header
// and the first 8 bytes of its ICMP header.
TAnswer ParseRaw(const uint8_t* p, std::size_t n, uint16_t id) {
  TAnswer a;
  if (n < 20) return a;
  std::size_t ihl = static_cast<std::size_t>(p[0] & 0x0F) * 4;
  if (ihl < 20 || n < ihl + 8) return a;
  uint32_t src;
  std::memcpy(&src, p + 12, 4);
  const uint8_t* icmp = p + ihl;
  std::size_t icmpLen = n - ihl;
  int type = icmp[0];
  if (type == ICMP_ECHOREPLY) {
    if (Get16(icmp + 4) != id) return a;
    a.ours = true;
    a.seq = Get16(icmp + 6);
    a.dest = src;
    a.data = icmp + 8;
    a.dataLen = icmpLen - 8;
  } else if (type == ICMP_DEST_UNREACH || type == ICMP_TIME_EXCEEDED || type == ICMP_PARAMETERPROB) {
    const uint8_t* inner = icmp + 8;
    std::size_t innerLen = icmpLen - 8;
    if (innerLen < 20) return a;
    std::size_t innerIhl = static_cast<std::size_t>(inner[0] & 0x0F) * 4;
    if (innerIhl < 20 || innerLen < innerIhl + 8 || inner[9] != IPPROTO_ICMP) return a;
    uint32_t innerDst;
    std::memcpy(&innerDst, inner + 16, 4);
    const uint8_t* req = inner + innerIhl;
    if (req[0] != ICMP_ECHO || Get16(req + 4) != id) return a;
    a.ours = true;
    a.seq = Get16(req + 6);
    a.dest = innerDst;
  } else {
    return a;
  }
  a.status = StatusOf(type, icmp[1]);
  a.from = src;
  a.ttl = p[8];
  return a;
}

// Takes an answer read from the handle's socket for the request it answers, if one waits for it:
// true when that is mine. An answer to another request waiting on the handle is kept for it.
bool Deliver(THandle& h, TRequest& mine, const TAnswer& a) {
  for (TRequest* r : h.requests) {
    if (r->answered || r->seq != a.seq || r->dest != a.dest) continue;
    if (r == &mine) return true;
    r->answered = true;
    r->answer = a;
    r->data.assign(a.data, a.data + a.dataLen);
    r->answer.data = r->data.data();
    r->at = Clock::now();
    if (r->loop) r->loop->quit();
    return false;
  }
  return false;
}

// Reads what is waiting on the handle's socket; the first answer to the request ends the read.
// A flood of other packets is read in bounded batches, so the caller keeps its time limit.
TAnswer ReadAnswers(THandle& h, TRequest& mine, uint8_t* buf, std::size_t bufLen) {
  TIcmpSocketEntries& e = IcmpSocketEntries();
  for (int batch = 0;; ++batch) {
    if (batch == 64) {
      TAnswer a;
      a.more = true;
      return a;
    }
    sockaddr_in from{};
    iovec iov{buf, bufLen};
    alignas(cmsghdr) char control[512];
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    if (h.kind == TIcmpSocketKind::Ping) {
      // Reports about our requests wait in the socket's error queue.
      ssize_t n = e.recvmsg(h.fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
      if (n >= 0) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
          if (c->cmsg_level != SOL_IP || c->cmsg_type != IP_RECVERR) continue;
          sock_extended_err ee;
          std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
          if (ee.ee_origin != SO_EE_ORIGIN_ICMP) continue;
          // The queued packet is our request's ICMP header; the name is where it was sent.
          if (n < 8 || buf[0] != ICMP_ECHO) continue;
          sockaddr_in offender{};
          std::memcpy(&offender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(c))),
                      sizeof offender);
          TAnswer a;
          a.ours = true;
          a.seq = Get16(buf + 6);
          a.dest = from.sin_addr.s_addr;
          a.status = StatusOf(ee.ee_type, ee.ee_code);
          a.from = offender.sin_addr.s_addr;
          if (Deliver(h, mine, a)) return a;
        }
        continue;
      }
      msg = msghdr{};
      msg.msg_name = &from;
      msg.msg_namelen = sizeof from;
      msg.msg_iov = &iov;
      msg.msg_iovlen = 1;
      n = e.recvmsg(h.fd, &msg, MSG_DONTWAIT);
      if (n < 0) return TAnswer{};
      // A ping socket hands over the ICMP message alone, and only echo replies with its identifier.
      if (n < 8 || buf[0] != ICMP_ECHOREPLY) continue;
      TAnswer a;
      a.ours = true;
      a.seq = Get16(buf + 6);
      a.dest = from.sin_addr.s_addr;
      a.status = IP_SUCCESS;
      a.from = from.sin_addr.s_addr;
      a.data = buf + 8;
      a.dataLen = static_cast<std::size_t>(n) - 8;
      if (Deliver(h, mine, a)) return a;
      continue;
    }
    msg.msg_control = nullptr;
    msg.msg_controllen = 0;
    ssize_t n = e.recvmsg(h.fd, &msg, MSG_DONTWAIT);
    if (n < 0) return TAnswer{};
    TAnswer a = ParseRaw(buf, static_cast<std::size_t>(n), h.id);
    if (a.ours && Deliver(h, mine, a)) return a;
  }
}

// Waits until the socket has something to read, the time is up, the request's answer has been
// read by another wait or the handle is closed, keeping the calling thread's messages flowing.
void WaitReadable(THandle& h, TRequest& mine, int ms) {
  if (!QCoreApplication::instance()) {
    pollfd p{h.fd, POLLIN, 0};
    ::poll(&p, 1, ms);
    return;
  }
  QEventLoop loop;
  QSocketNotifier readable(h.fd, QSocketNotifier::Read);
  QObject::connect(&readable, &QSocketNotifier::activated, &loop, &QEventLoop::quit);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(ms);
  mine.loop = &loop;
  loop.exec();
  mine.loop = nullptr;
}

void FillRecord(void* ReplyBuffer, DWORD ReplySize, const TIcmpEchoReply& rec, const uint8_t* data,
                std::size_t dataLen) {
  if (!ReplyBuffer || ReplySize < sizeof(TIcmpEchoReply)) return;
  auto* out = static_cast<uint8_t*>(ReplyBuffer);
  TIcmpEchoReply r = rec;
  std::size_t room = ReplySize - sizeof(TIcmpEchoReply);
  std::size_t copy = std::min(room, dataLen);
  r.Data = out + sizeof(TIcmpEchoReply);
  if (copy) std::memcpy(out + sizeof(TIcmpEchoReply), data, copy);
  std::memcpy(out, &r, sizeof r);
}

uint32_t SendErrorStatus(int err) {
  if (err == ENETUNREACH) return IP_DEST_NET_UNREACHABLE;
  if (err == EHOSTUNREACH) return IP_DEST_HOST_UNREACHABLE;
  if (err == EMSGSIZE) return IP_PACKET_TOO_BIG;
  return IP_GENERAL_FAILURE;
}

}  // namespace

TIcmpSocketEntries DefaultIcmpSocketEntries() {
  TIcmpSocketEntries e;
  e.socket = [](int d, int t, int p) { return ::socket(d, t, p); };
  e.setsockopt = [](int s, int l, int n, const void* v, socklen_t len) { return ::setsockopt(s, l, n, v, len); };
  e.getsockopt = [](int s, int l, int n, void* v, socklen_t* len) { return ::getsockopt(s, l, n, v, len); };
  e.sendto = [](int s, const void* b, size_t l, int f, const sockaddr* to, socklen_t tl) {
    return ::sendto(s, b, l, f, to, tl);
  };
  e.recvmsg = [](int s, msghdr* m, int f) { return ::recvmsg(s, m, f); };
  e.close = [](int s) { return ::close(s); };
  return e;
}

TIcmpSocketEntries& IcmpSocketEntries() {
  static TIcmpSocketEntries e = DefaultIcmpSocketEntries();
  return e;
}

HICMP IcmpCreateFile() {
  TIcmpSocketEntries& e = IcmpSocketEntries();
  auto h = std::make_shared<THandle>();
  int fd = e.socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (fd >= 0) {
    h->kind = TIcmpSocketKind::Raw;
    // Only the kinds of message that can answer an echo request are wanted.
    icmp_filter filter{};
    filter.data = ~((1u << ICMP_ECHOREPLY) | (1u << ICMP_DEST_UNREACH) | (1u << ICMP_TIME_EXCEEDED) |
                    (1u << ICMP_PARAMETERPROB));
    e.setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter);
    uint16_t id = 0;
    if (getrandom(&id, sizeof id, 0) != static_cast<ssize_t>(sizeof id)) id = static_cast<uint16_t>(::getpid());
    h->id = id;
  } else {
    fd = e.socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_ICMP);
    if (fd < 0) return INVALID_ICMP_HANDLE;
    int on = 1;
    if (e.setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on) != 0) {
      int err = errno;
      e.close(fd);
      errno = err;
      return INVALID_ICMP_HANDLE;
    }
    h->kind = TIcmpSocketKind::Ping;
  }
  h->fd = fd;
  std::lock_guard<std::mutex> g(gLock);
  HICMP handle = gNextHandle++;
  gHandles[handle] = h;
  return handle;
}

bool IcmpCloseHandle(HICMP Handle) {
  std::shared_ptr<THandle> h;
  {
    std::lock_guard<std::mutex> g(gLock);
    auto it = gHandles.find(Handle);
    if (it == gHandles.end()) return false;
    h = it->second;
    gHandles.erase(it);
  }
  h->closed = true;
  if (!h->requests.empty()) {
    // Closed from a handler that ran during a wait on this handle: every wait on it ends, and the
    // last to end closes the socket.
    for (TRequest* r : h->requests)
      if (r->loop) r->loop->quit();
    return true;
  }
  IcmpSocketEntries().close(h->fd);
  h->fd = -1;
  return true;
}

TIcmpSocketKind IcmpHandleKind(HICMP Handle) {
  std::shared_ptr<THandle> h = Find(Handle);
  return h ? h->kind : TIcmpSocketKind::None;
}

DWORD IcmpSendEcho(HICMP Handle, uint32_t DestinationAddress, const void* RequestData, WORD RequestSize,
                   const TIpOptionInformation* RequestOptions, void* ReplyBuffer, DWORD ReplySize, DWORD Timeout) {
  TIcmpEchoReply rec;
  std::shared_ptr<THandle> h = Find(Handle);
  if (!h || h->fd < 0) {
    rec.Status = IP_GENERAL_FAILURE;
    FillRecord(ReplyBuffer, ReplySize, rec, nullptr, 0);
    errno = EBADF;
    return 0;
  }
  if (!ReplyBuffer || ReplySize < sizeof(TIcmpEchoReply)) {
    errno = EINVAL;
    return 0;
  }
  TIcmpSocketEntries& e = IcmpSocketEntries();
  std::vector<uint8_t> packet(8 + static_cast<std::size_t>(RequestSize));
  ++h->seq;
  packet[0] = ICMP_ECHO;
  packet[1] = 0;
  packet[4] = static_cast<uint8_t>(h->id >> 8);
  packet[5] = static_cast<uint8_t>(h->id & 0xFF);
  packet[6] = static_cast<uint8_t>(h->seq >> 8);
  packet[7] = static_cast<uint8_t>(h->seq & 0xFF);
  if (RequestSize && RequestData) std::memcpy(packet.data() + 8, RequestData, RequestSize);
  uint16_t sum = Checksum(packet.data(), packet.size());
  packet[2] = static_cast<uint8_t>(sum >> 8);
  packet[3] = static_cast<uint8_t>(sum & 0xFF);

  int ttl = RequestOptions && RequestOptions->Ttl ? RequestOptions->Ttl : 128;
  e.setsockopt(h->fd, SOL_IP, IP_TTL, &ttl, sizeof ttl);
  int tos = RequestOptions ? RequestOptions->Tos : 0;
  e.setsockopt(h->fd, SOL_IP, IP_TOS, &tos, sizeof tos);
  // A report left over from an earlier request must not fail this send.
  int pending = 0;
  socklen_t plen = sizeof pending;
  e.getsockopt(h->fd, SOL_SOCKET, SO_ERROR, &pending, &plen);

  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = DestinationAddress;
  Clock::time_point start = Clock::now();
  Clock::time_point deadline = start + std::chrono::milliseconds(Timeout);
  if (e.sendto(h->fd, packet.data(), packet.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
    rec.Status = SendErrorStatus(errno);
    FillRecord(ReplyBuffer, ReplySize, rec, nullptr, 0);
    return 0;
  }
  // The request waits on the handle from here on: a wait of another request on it (one sent by a
  // handler that runs during this one's wait) may read this one's answer, and keeps it for it.
  TRequest mine;
  mine.seq = h->seq;
  mine.dest = DestinationAddress;
  h->requests.push_back(&mine);
  struct Leave {
    THandle& h;
    TRequest& r;
    ~Leave() {
      h.requests.erase(std::find(h.requests.begin(), h.requests.end(), &r));
      // Closed while requests waited on it: the last of them to end closes the socket.
      if (h.closed && h.fd >= 0 && h.requests.empty()) {
        IcmpSocketEntries().close(h.fd);
        h.fd = -1;
      }
    }
  } leave{*h, mine};
  std::vector<uint8_t> buf(65536);
  for (;;) {
    TAnswer a;
    Clock::time_point at = Clock::now();
    if (mine.answered) {
      a = mine.answer;
      at = mine.at;
    } else if (!h->closed) {
      a = ReadAnswers(*h, mine, buf.data(), buf.size());
      at = Clock::now();
    }
    if (a.ours && !h->closed) {
      auto rtt = std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count();
      rec.Address = a.from;
      rec.Status = a.status;
      rec.RoundTripTime = static_cast<uint32_t>(rtt);
      rec.DataSize = static_cast<uint16_t>(std::min<std::size_t>(a.dataLen, 0xFFFF));
      rec.Options.Ttl = a.ttl;
      FillRecord(ReplyBuffer, ReplySize, rec, a.data, a.dataLen);
      return 1;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || h->closed) break;
    if (a.more) {
      // Still more to read: only the messages waiting now are handled before reading on.
      if (QCoreApplication::instance()) QCoreApplication::processEvents();
      continue;
    }
    WaitReadable(*h, mine, static_cast<int>(left));
  }
  rec.Status = h->closed ? IP_GENERAL_FAILURE : IP_REQ_TIMED_OUT;
  FillRecord(ReplyBuffer, ReplySize, rec, nullptr, 0);
  return 0;
}

HMODULE LoadIcmpLibrary(const char* Name) { return Name && ::strcasecmp(Name, "ICMP.DLL") == 0 ? 1 : 0; }

void* GetIcmpProcAddress(HMODULE Module, const char* Name) {
  if (Module != 1 || !Name) return nullptr;
  if (std::strcmp(Name, "IcmpCreateFile") == 0) return reinterpret_cast<void*>(&IcmpCreateFile);
  if (std::strcmp(Name, "IcmpCloseHandle") == 0) return reinterpret_cast<void*>(&IcmpCloseHandle);
  if (std::strcmp(Name, "IcmpSendEcho") == 0) return reinterpret_cast<void*>(&IcmpSendEcho);
  return nullptr;
}

void FreeIcmpLibrary(HMODULE) {}
