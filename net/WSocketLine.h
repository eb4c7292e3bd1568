// TCustomLineWSocket and TCustomSyncWSocket: line mode and the blocking helpers of the socket chain.
#pragma once

#include "net/ssl/SslWSocket.h"

class TCustomLineWSocket : public TCustomSslWSocket {
public:
  explicit TCustomLineWSocket(TComponent* Owner) : TCustomSslWSocket(Owner) {}
};

class TCustomSyncWSocket : public TCustomLineWSocket {
public:
  explicit TCustomSyncWSocket(TComponent* Owner) : TCustomLineWSocket(Owner) {}
};
