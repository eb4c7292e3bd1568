// The ICMP echo library: echo requests with a time-to-live over a raw ICMP socket, or a ping socket where raw ones are refused.
#pragma once

#include "platform/Messages.h"

#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/types.h>

// Echo statuses, as the reply record carries them.
constexpr uint32_t IP_SUCCESS = 0;
constexpr uint32_t IP_BUF_TOO_SMALL = 11001;
constexpr uint32_t IP_DEST_NET_UNREACHABLE = 11002;
constexpr uint32_t IP_DEST_HOST_UNREACHABLE = 11003;
constexpr uint32_t IP_DEST_PROT_UNREACHABLE = 11004;
constexpr uint32_t IP_DEST_PORT_UNREACHABLE = 11005;
constexpr uint32_t IP_PACKET_TOO_BIG = 11009;
constexpr uint32_t IP_REQ_TIMED_OUT = 11010;
constexpr uint32_t IP_TTL_EXPIRED_TRANSIT = 11013;
constexpr uint32_t IP_TTL_EXPIRED_REASSEM = 11014;
constexpr uint32_t IP_PARAM_PROBLEM = 11015;
constexpr uint32_t IP_GENERAL_FAILURE = 11050;

// The options of an echo request (and of a reply).
struct TIpOptionInformation {
  uint8_t Ttl = 0;
  uint8_t Tos = 0;
  uint8_t Flags = 0;
  uint8_t OptionsSize = 0;
  uint8_t* OptionsData = nullptr;
};

// The record at the start of the reply buffer; the reply's data follows it in the buffer, as far as it fits.
struct TIcmpEchoReply {
  uint32_t Address = 0;  // who answered, network order; 0.0.0.0 after a time-out
  uint32_t Status = 0;
  uint32_t RoundTripTime = 0;  // milliseconds
  uint16_t DataSize = 0;
  uint16_t Reserved = 0;
  void* Data = nullptr;
  TIpOptionInformation Options;
};

using HICMP = intptr_t;
constexpr HICMP INVALID_ICMP_HANDLE = -1;

// The socket calls the echo library makes (the real ones by default). Tests replace entries, for
// example to refuse raw sockets so that the ping socket is used.
struct TIcmpSocketEntries {
  std::function<int(int domain, int type, int protocol)> socket;
  std::function<int(int s, int level, int name, const void* val, socklen_t len)> setsockopt;
  std::function<int(int s, int level, int name, void* val, socklen_t* len)> getsockopt;
  std::function<ssize_t(int s, const void* buf, size_t len, int flags, const sockaddr* to, socklen_t tolen)> sendto;
  std::function<ssize_t(int s, msghdr* msg, int flags)> recvmsg;
  std::function<int(int s)> close;
};
TIcmpSocketEntries& IcmpSocketEntries();
TIcmpSocketEntries DefaultIcmpSocketEntries();

// The kind of socket behind a handle.
enum class TIcmpSocketKind { None, Raw, Ping };

// The library's three calls.
// A handle over a raw ICMP socket when the process may open one, else over a ping socket;
// INVALID_ICMP_HANDLE when neither can be had.
HICMP IcmpCreateFile();
bool IcmpCloseHandle(HICMP Handle);
// Sends one echo request and waits up to Timeout milliseconds for its answer: the echo reply of
// the destination, or a time-exceeded, unreachable or parameter-problem report about this very
// request. Answers to earlier requests are not taken for this one. While it waits, the calling
// thread's messages are processed. Fills the record at the start of ReplyBuffer (when it has
// room for it) and returns 1 when an answer came, 0 otherwise (the record's status tells why).
DWORD IcmpSendEcho(HICMP Handle, uint32_t DestinationAddress, const void* RequestData, WORD RequestSize,
                   const TIpOptionInformation* RequestOptions, void* ReplyBuffer, DWORD ReplySize, DWORD Timeout);
TIcmpSocketKind IcmpHandleKind(HICMP Handle);

// The library bound by name, as a program that loads it at run time sees it.
using HMODULE = uintptr_t;
using TIcmpCreateFileProc = HICMP (*)();
using TIcmpCloseHandleProc = bool (*)(HICMP);
using TIcmpSendEchoProc = DWORD (*)(HICMP, uint32_t, const void*, WORD, const TIpOptionInformation*, void*, DWORD,
                                    DWORD);
// 0 for a library name other than "ICMP.DLL" (in any case).
HMODULE LoadIcmpLibrary(const char* Name);
// The entry point of that name ("IcmpCreateFile", "IcmpCloseHandle", "IcmpSendEcho"), or null.
void* GetIcmpProcAddress(HMODULE Module, const char* Name);
void FreeIcmpLibrary(HMODULE Module);
