// Host, port and protocol text resolution, dotted-address test, and local host names and addresses.
#pragma once

#include "net/WinsockLoader.h"
#include "platform/Classes.h"

// The IPv4 address of a host name or dotted address, in network byte order. Raises ESocketException.
uint32_t WSocketResolveHost(const AnsiString& host);
// The port number (host order) of a decimal text or a service name for the protocol.
uint16_t WSocketResolvePort(const AnsiString& port, const AnsiString& proto);
// The protocol number of a decimal text or a protocol name ("tcp" 6, "udp" 17, "raw" 255).
int WSocketResolveProto(const AnsiString& proto);
bool WSocketIsDottedIP(const AnsiString& s);
// The host entry of a name or of a dotted address; nullptr when the look-up fails.
const THostEnt* WSocketGetHostByName(const AnsiString& name);
const THostEnt* WSocketGetHostByAddr(const AnsiString& addr);
// The host name of an address, or an empty text.
AnsiString WSocketResolveIp(const AnsiString& ipAddr);
AnsiString LocalHostName();
// The local host's addresses (one list kept for the whole process).
TStrings* LocalIPList();
