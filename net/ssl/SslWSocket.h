// TCustomSslWSocket: the TLS layer of the socket class chain.
#pragma once

#include "net/WSocketSocks.h"

class TCustomSslWSocket : public TCustomSocksWSocket {
public:
  explicit TCustomSslWSocket(TComponent* Owner) : TCustomSocksWSocket(Owner) {}
};
