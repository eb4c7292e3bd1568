// TCustomSocksWSocket: the SOCKS proxy layer of the socket class chain.
#pragma once

#include "net/WSocketCore.h"

class TCustomSocksWSocket : public TCustomWSocket {
public:
  explicit TCustomSocksWSocket(TComponent* Owner) : TCustomWSocket(Owner) {}
};
