// The socket component: asynchronous and blocking name look-ups.
#include "net/WSocket.h"

#include <arpa/inet.h>

// Strings that WSocketIsDottedIP accepts and inet_addr parses are answered at once, before this
// returns. Any other name is trimmed and sent to an asynchronous look-up. Its answer comes back as
// WM_ASYNCGETHOSTBYNAME through WndProc to LookupDone.
void TCustomWSocket::DnsLookup(const AnsiString& HostName) {
  if (HostName.IsEmpty()) {
    // Reported through OnError when it is set, whose handler may free the socket.
    const std::shared_ptr<bool> alive = FAlive;
    RaiseException("DNS lookup: invalid host name.");
    if (*alive) TriggerDNSLookupDone(WSAEINVAL);
    return;
  }
  // A look-up still pending is cancelled so that only one handle is ever outstanding, and
  // LookupDone ignores messages that carry an older handle.
  if (FDnsLookupHandle) {
    WSocket_WSACancelAsyncRequest(FDnsLookupHandle);
    FDnsLookupHandle = 0;
  }
  FDnsResult = AnsiString();
  FDnsResultList->Clear();
  if (WSocketIsDottedIP(HostName)) {
    uint32_t a = WSocket_inet_addr(HostName.Trim().c_str());
    if (a != INADDR_NONE) {
      FDnsResult = WSocket_inet_ntoa(in_addr{a});
      FDnsResultList->Add(FDnsResult);
      TriggerDNSLookupDone(0);
      return;
    }
  }
  if (!FWindowHandle) {
    RaiseException("DNS Lookup: Window not assigned");
    return;
  }
  FDnsLookupHandle = WSocket_WSAAsyncGetHostByName(FWindowHandle, WM_ASYNCGETHOSTBYNAME, HostName.Trim().str());
  if (!FDnsLookupHandle)
    RaiseException(HostName + ": can't start DNS lookup - " + GetWinsockErr(WSocket_WSAGetLastError()));
}

void TCustomWSocket::LookupDone(TMessage& Msg, size_t MaxResults) {
  if (!FDnsLookupHandle || Msg.WParam != FDnsLookupHandle) return;  // cancelled or superseded
  FDnsLookupHandle = 0;
  // The look-up's error travels in the high word of LParam.
  WORD err = Msg.LParamHi();
  // The result is taken even when err is nonzero, so a failed look-up's entry is consumed too.
  std::vector<std::string> result = WSocketTakeLookupResult(Msg.WParam);
  if (err == 0) {
    // Copying stops at MaxResults entries or at the first empty one, and FDnsResult becomes the
    // first entry copied.
    for (size_t i = 0; i < result.size() && i < MaxResults && !result[i].empty(); ++i) FDnsResultList->Add(result[i]);
    if (FDnsResultList->Count() > 0) FDnsResult = FDnsResultList->Get(0);
  }
  TriggerDNSLookupDone(err);
}

// Addresses: at most 256. Names: the host name and then at most 256 aliases.
void TCustomWSocket::WMAsyncGetHostByName(TMessage& Msg) { LookupDone(Msg, 256); }
void TCustomWSocket::WMAsyncGetHostByAddr(TMessage& Msg) { LookupDone(Msg, 257); }

// Checks the input and clears the previous state for both reverse look-ups. An empty address or
// one over 256 characters is reported as WSAEINVAL and returns false.
bool TCustomWSocket::StartReverseLookup(const AnsiString& HostAddr) {
  if (HostAddr.IsEmpty() || HostAddr.Length() > 256) {
    const std::shared_ptr<bool> alive = FAlive;
    RaiseException("Reverse DNS Lookup: Invalid host name.");
    if (*alive) TriggerDNSLookupDone(WSAEINVAL);
    return false;
  }
  if (FDnsLookupHandle) {
    WSocket_WSACancelAsyncRequest(FDnsLookupHandle);
    FDnsLookupHandle = 0;
  }
  FDnsResult = AnsiString();
  FDnsResultList->Clear();
  return true;
}

void TCustomWSocket::ReverseDnsLookup(const AnsiString& HostAddr) {
  if (!StartReverseLookup(HostAddr)) return;
  in_addr a{WSocket_inet_addr(HostAddr.Trim().c_str())};
  if (!FWindowHandle) {
    RaiseException("Reverse DNS Lookup: Window not assigned");
    return;
  }
  FDnsLookupHandle = WSocket_WSAAsyncGetHostByAddr(FWindowHandle, WM_ASYNCGETHOSTBYADDR, a);
  if (!FDnsLookupHandle)
    RaiseException(HostAddr + ": can't start reverse DNS lookup - " + GetWinsockErr(WSocket_WSAGetLastError()));
}

// Blocking variant. The list gets h_name first, then at most 256 aliases, stopping at the first
// empty one. A failure passes WSAGetLastError, narrowed to a WORD, to OnDnsLookupDone.
void TCustomWSocket::ReverseDnsLookupSync(const AnsiString& HostAddr) {
  if (!StartReverseLookup(HostAddr)) return;
  in_addr a{WSocket_inet_addr(HostAddr.Trim().c_str())};
  const THostEnt* he = WSocket_gethostbyaddr(&a, 4, AF_INET);
  if (!he) {
    TriggerDNSLookupDone(static_cast<WORD>(WSocket_WSAGetLastError()));
    return;
  }
  FDnsResult = he->h_name;
  FDnsResultList->Add(FDnsResult);
  for (size_t i = 0; i < he->h_aliases.size() && i < 256 && !he->h_aliases[i].empty(); ++i)
    FDnsResultList->Add(he->h_aliases[i]);
  TriggerDNSLookupDone(0);
}

void TCustomWSocket::CancelDnsLookup() {
  if (!FDnsLookupHandle) return;
  // The handle is cleared whether or not the cancel succeeds, so a late completion message is
  // dropped by LookupDone.
  if (WSocket_WSACancelAsyncRequest(FDnsLookupHandle) != 0) {
    FDnsLookupHandle = 0;
    SocketError("WSACancelAsyncRequest");
    return;
  }
  FDnsLookupHandle = 0;
  if (!FDestroying) TriggerDNSLookupDone(WSAEINTR);
}
