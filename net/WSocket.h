// The socket class chain, from TCustomWSocket through the SOCKS, TLS, line and sync layers to TWSocket.
#pragma once

#include "net/WSocketCore.h"
#include "net/WSocketSocks.h"
#include "net/ssl/SslWSocket.h"
#include "net/WSocketLine.h"

class TWSocket : public TCustomSyncWSocket {
public:
  explicit TWSocket(TComponent* Owner) : TCustomSyncWSocket(Owner) {}
};

// The socket with the SOCKS properties published (they are public from TCustomSocksWSocket on).
class TSocksWSocket : public TWSocket {
public:
  explicit TSocksWSocket(TComponent* Owner) : TWSocket(Owner) {}
};

// TWSocket with TLS: the socket that publishes the TLS properties and events.
class TSslWSocket : public TWSocket {
public:
  explicit TSslWSocket(TComponent* Owner) : TWSocket(Owner) {}
};
