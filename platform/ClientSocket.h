// The class library's blocking client socket and its socket stream, over POSIX sockets with poll time-outs.
#pragma once

#include "platform/Classes.h"

#include <functional>

// A socket failure: the message names the error text, its WinSock number in brackets and the call.
class ESocketError : public Exception {
public:
  ESocketError(const AnsiString& msg, int code) : Exception(msg), Code(code) {}
  int Code;
};

enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept, eeLookup };
enum TClientType { ctNonBlocking, ctBlocking };

class TClientSocket;

// The connection of a client socket: its descriptor and addresses.
class TCustomWinSocket {
public:
  int SocketHandle() const { return fd_; }
  bool Connected() const { return fd_ >= 0; }
  AnsiString LocalAddress() const;
  int LocalPort() const;
  // The peer's address and port; once the connection has broken or closed, those it had.
  AnsiString RemoteAddress() const;
  int RemotePort() const;
  // Whether the peer has closed its side or the connection broke (unread data counts as open).
  bool PeerClosed() const;
  // Whether the peer has closed its side or the connection broke, whether or not data it sent before
  // is still unread.
  bool PeerShutDown() const;

private:
  friend class TClientSocket;
  friend class TWinSocketStream;
  int fd_ = -1;
  TClientSocket* owner_ = nullptr;
  AnsiString remoteAddress_;  // of the last connection made
  int remotePort_ = 0;
};

// A client socket that connects, reads and writes blocking (with time-outs), outside any event loop.
class TClientSocket : public TComponent {
public:
  explicit TClientSocket(TComponent* Owner);
  ~TClientSocket() override;

  AnsiString Host;     // a name to look up (used when not empty)
  AnsiString Address;  // a dotted IPv4 address (used when Host is empty)
  int Port = 0;
  TClientType ClientType = ctBlocking;
  int ConnectTimeout = 30000;  // milliseconds a connect may take before it fails as timed out
  // Errors on an open connection: a handler that sets ErrorCode to 0 keeps the error from being
  // raised; the connection is closed either way.
  std::function<void(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)> OnError;

  bool Active() const { return socket_.fd_ >= 0; }
  void SetActive(bool active) { active ? Open() : Close(); }
  // Looks the address up and connects; raises ESocketError when that fails (Active stays false).
  void Open();
  void Close();
  TCustomWinSocket* Socket() { return &socket_; }
  // The port number of a TCP service name ("pop3" gives 110); raises ESocketError when unknown.
  int LookupPort(const AnsiString& service) const;

  // Raises the error of an open connection after OnError had its say; closes the connection.
  // Returns normally when the handler cleared the code.
  void Fail(TErrorEvent event, int code, const char* api);

private:
  TCustomWinSocket socket_;
};

// Reads and writes an open blocking connection, each call bounded by the time-out.
class TWinSocketStream : public TObject {
public:
  TWinSocketStream(TCustomWinSocket* socket, int timeoutMs);
  int TimeOut;
  // Whether data (or the peer's close) can be read within ms milliseconds.
  bool WaitForData(int ms);
  // Reads what is there, up to count bytes: 0 when the peer closed or nothing came within TimeOut.
  int Read(void* buffer, int count);
  // Writes all count bytes unless the time-out or an error stops it; returns the bytes written.
  int Write(const void* buffer, int count);

private:
  TCustomWinSocket* socket_;
};

// The socket error message for a WinSock error number and the call that failed.
AnsiString SocketErrorMessage(int code, const char* api);
