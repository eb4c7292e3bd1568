// TSslContext: one OpenSSL context with the protocol, certificates, verification and session cache settings.
#pragma once

#include "net/ssl/SslCertificate.h"

#include <functional>

// Thrown by TSslContext for OpenSSL's errors and for its own checks.
class ESslContextException : public Exception { using Exception::Exception; };

// Only the last three are accepted by CreateCtx; the others throw there.
enum TSslVersionMethod {
  sslV2, sslV2_CLIENT, sslV2_SERVER, sslV3, sslV3_CLIENT, sslV3_SERVER, sslTLS_V1, sslTLS_V1_CLIENT,
  sslTLS_V1_SERVER, sslV23, sslV23_CLIENT, sslV23_SERVER
};
// SetSslVerifyPeerModes turns the members into OpenSSL verify flags; NONE contributes none.
enum TSslVerifyPeerMode { SslVerifyMode_NONE, SslVerifyMode_PEER, SslVerifyMode_FAIL_IF_NO_PEER_CERT, SslVerifyMode_CLIENT_ONCE };
// Ordinals index SessCacheBits in SslContext.cpp.
enum TSslSessCacheMode {
  sslSESS_CACHE_CLIENT, sslSESS_CACHE_SERVER, sslSESS_CACHE_NO_AUTO_CLEAR, sslSESS_CACHE_NO_INTERNAL_LOOKUP,
  sslSESS_CACHE_NO_INTERNAL_STORE
};
// Ordinals index SslOptionBits and SslOptionLibraryBits; the loops there count exactly these 22
// members.
enum TSslOption {
  sslOpt_CIPHER_SERVER_PREFERENCE, sslOpt_MICROSOFT_SESS_ID_BUG, sslOpt_NETSCAPE_CHALLENGE_BUG,
  sslOpt_NETSCAPE_REUSE_CIPHER_CHANGE_BUG, sslOpt_SSLREF2_REUSE_CERT_TYPE_BUG, sslOpt_MICROSOFT_BIG_SSLV3_BUFFER,
  sslOpt_MSIE_SSLV2_RSA_PADDING, sslOpt_SSLEAY_080_CLIENT_DH_BUG, sslOpt_TLS_D5_BUG, sslOpt_TLS_BLOCK_PADDING_BUG,
  sslOpt_TLS_ROLLBACK_BUG, sslOpt_DONT_INSERT_EMPTY_FRAGMENTS, sslOpt_SINGLE_DH_USE, sslOpt_EPHEMERAL_RSA,
  sslOpt_NO_SSLv2, sslOpt_NO_SSLv3, sslOpt_NO_TLSv1, sslOpt_PKCS1_CHECK_1, sslOpt_PKCS1_CHECK_2,
  sslOpt_NETSCAPE_CA_DN_BUG, sslOpt_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, sslOpt_NETSCAPE_DEMO_CIPHER_CHANGE_BUG
};
// Which entries LoadStackFromInfoFile copies from a PEM file.
enum TInfoExtractMode { emCert, emCRL };

// A small set of an enumeration (bit n for ordinal n).
template <class E>
class TSslEnumSet {
public:
  constexpr TSslEnumSet() = default;
  constexpr TSslEnumSet(std::initializer_list<E> l) {
    // Ordinals must stay below the bit width of unsigned; the largest used here is 21.
    for (auto e : l) bits_ |= 1u << e;
  }
  constexpr bool Contains(E e) const { return bits_ & (1u << e); }
  // Adds a member and returns the set, so calls chain: s << a << b.
  TSslEnumSet& operator<<(E e) { bits_ |= 1u << e; return *this; }
  // Removes a member; removing one not present changes nothing.
  TSslEnumSet& operator>>(E e) { bits_ &= ~(1u << e); return *this; }
  bool Empty() const { return bits_ == 0; }
  // Two sets are equal when they hold the same members.
  bool operator==(const TSslEnumSet&) const = default;

private:
  unsigned bits_ = 0;
};
using TSslVerifyPeerModes = TSslEnumSet<TSslVerifyPeerMode>;
using TSslSessCacheModes = TSslEnumSet<TSslSessCacheMode>;
using TSslOptions = TSslEnumSet<TSslOption>;

// The OpenSSL bit of each option (the order of TSslOption).
extern const unsigned long SslOptionBits[22];

using TSslContextRemoveSession = std::function<void(TObject* Sender, void* SslSession)>;

// Holds one OpenSSL context that TLS sockets share: the setters store settings, InitContext builds
// and configures the context from them, and some setters also change a live context. FLock guards
// the fields and the context, and sockets register through FreeNotification.
class TSslContext : public TSslBaseComponent {
public:
  explicit TSslContext(TComponent* Owner);
  ~TSslContext() override;

  // Builds the context if needed and applies every setting; on failure the context is freed.
  void InitContext();
  void DeInitContext();
  // Lets a socket hold the lock across IsCtxInitialized and InitContext, as BeginTls does;
  // InitContext takes the same lock again inside.
  void Lock() { FLock.Enter(); }
  void Unlock() { FLock.Leave(); }
  bool IsCtxInitialized() const { return FSslCtx != nullptr; }
  // The pointer stays owned here and is freed by DeInitContext or the destructor.
  SSL_CTX* SslCtxPtr() const { return FSslCtx; }

  // Raises "Certificate and private key do not match" when both files are named and the context
  // does not hold the key of its certificate.
  void CheckCertKeyPair();
  bool TrustCert(TX509Base* Cert);
  void LoadVerifyLocations(const AnsiString& CAFile, const AnsiString& CAPath);
  void LoadCertFromChainFile(const AnsiString& FileName);
  void LoadPKeyFromFile(const AnsiString& FileName);
  void LoadCrlFromFile(const AnsiString& FileName);
  void LoadCrlFromPath(const AnsiString& Path);
  void AddClientCAFromFile(const AnsiString& FileName);
  void SetClientCAListFromFile(const AnsiString& FileName);
  // The caller frees the returned BIO.
  BIO* OpenFileBio(const AnsiString& FileName, TBioOpenMethode Methode);
  // The caller frees the returned stack and its entries.
  OPENSSL_STACK* LoadStackFromInfoFile(const AnsiString& FileName, TInfoExtractMode Mode);

  TSslVersionMethod SslVersionMethod() const { return FSslVersionMethod; }
  void SetSslVersionMethod(TSslVersionMethod v);
  AnsiString SslCertFile() const { return FSslCertFile; }
  void SetSslCertFile(const AnsiString& v);
  // The pass phrase of the private key; never logged.
  AnsiString SslPassPhrase() const { return FSslPassPhrase; }
  void SetSslPassPhrase(const AnsiString& v);
  AnsiString SslPrivKeyFile() const { return FSslPrivKeyFile; }
  void SetSslPrivKeyFile(const AnsiString& v);
  AnsiString SslCAFile() const { return FSslCAFile; }
  void SetSslCAFile(const AnsiString& v);
  AnsiString SslCAPath() const { return FSslCAPath; }
  void SetSslCAPath(const AnsiString& v);
  AnsiString SslCRLFile() const { return FSslCRLFile; }
  void SetSslCRLFile(const AnsiString& v);
  AnsiString SslCRLPath() const { return FSslCRLPath; }
  void SetSslCRLPath(const AnsiString& v);
  bool SslVerifyPeer() const { return FSslVerifyPeer; }
  void SetSslVerifyPeer(bool v);
  // Read by ApplyVerifyModes; a change reaches a live context only at its next call.
  int SslVerifyDepth = 9;
  TSslOptions SslOptions() const;
  void SetSslOptions(TSslOptions v);
  AnsiString SslCipherList() const { return FSslCipherList; }
  void SetSslCipherList(const AnsiString& v);
  TSslSessCacheModes SslSessionCacheModes() const;
  void SetSslSessionCacheModes(TSslSessCacheModes v);
  int SslSessionCacheSize() const { return FSslSessionCacheSize; }
  void SetSslSessionCacheSize(int v);
  unsigned SslSessionTimeout() const { return FSslSessionTimeout; }
  void SetSslSessionTimeout(unsigned v);
  AnsiString SslDefaultSessionIDContext() const { return FSslDefaultSessionIDContext; }
  void SetSslDefaultSessionIDContext(const AnsiString& v);
  TSslVerifyPeerModes SslVerifyPeerModes() const { return FSslVerifyPeerModes; }
  void SetSslVerifyPeerModes(TSslVerifyPeerModes v);
  unsigned long SslOptionsValue() const { return FSslOptionsValue; }
  long SslSessCacheModeValue() const { return FSslSessCacheModeValue; }
  int SslVerifyPeerModesValue() const { return FSslVerifyPeerModesValue; }

  // Called from OpenSSL's removal callback, which is installed only while the internal session
  // store is used.
  TSslContextRemoveSession OnRemoveSession;

  // Every socket that uses this context is told when it goes away.
  void FreeNotification(TObject* Who, std::function<void(TSslContext*)> OnFree);
  void RemoveFreeNotification(TObject* Who);

private:
  SSL_CTX* CreateCtx();
  void ApplyVerifyModes();
  void RequireCtx();
  // Always throws.
  [[noreturn]] void Fail(const AnsiString& Msg);

  // Null until InitContext, and again after DeInitContext.
  SSL_CTX* FSslCtx = nullptr;
  TSslVersionMethod FSslVersionMethod = sslV23;
  AnsiString FSslCertFile, FSslPassPhrase, FSslPrivKeyFile, FSslCAFile, FSslCAPath, FSslCRLFile, FSslCRLPath;
  bool FSslVerifyPeer = true;
  // The OR of the SslOptionBits entries of the options that are set.
  unsigned long FSslOptionsValue = 0;
  AnsiString FSslCipherList;
  long FSslSessCacheModeValue = 0;
  // The same value InitContext skips passing on.
  int FSslSessionCacheSize = 20480;
  // 0 leaves OpenSSL's default timeout.
  unsigned FSslSessionTimeout = 0;
  AnsiString FSslDefaultSessionIDContext;
  TSslVerifyPeerModes FSslVerifyPeerModes;
  // OpenSSL verify flags derived by SetSslVerifyPeerModes.
  int FSslVerifyPeerModesValue = 0;
  // Guards the context and the fields the setters change.
  TCriticalSection FLock;
  // At most one entry per object, each called once by the destructor.
  std::vector<std::pair<TObject*, std::function<void(TSslContext*)>>> FUsers;
};

// The callbacks the context installs that belong to the TLS sockets (defined with the socket layer).
int SslVerifyCallback(int Ok, X509_STORE_CTX* StoreCtx);
// InitContext installs this and the next one only when server-side caching is on.
int SslNewSessionCallback(SSL* Ssl, SSL_SESSION* Session);
SSL_SESSION* SslGetSessionCallback(SSL* Ssl, const unsigned char* Id, int Len, int* Copy);
// Installed on the context by a client socket when no certificate file is named and the
// application handles certificate requests.
int SslClientCertCallback(SSL* Ssl, X509** X509Out, EVP_PKEY** PKeyOut);
