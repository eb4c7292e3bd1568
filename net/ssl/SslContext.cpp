// TSslContext: creating and configuring the OpenSSL context, its file loaders and its callbacks.
#include "net/ssl/SslContext.h"

#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

const unsigned long SslOptionBits[22] = {
    0x00400000, 0x00000001, 0x00000002, 0x00000008, 0x00000010, 0x00000020, 0x00000040, 0x00000080,
    0x00000100, 0x00000200, 0x00800000, 0x00000800, 0x00100000, 0x00200000, 0x01000000, 0x02000000,
    0x04000000, 0x08000000, 0x10000000, 0x20000000, 0x00010000, 0x40000000};

// What each option sets in the library: the bits above are those the options had in older
// releases, and OpenSSL 3 spends most of them on other options (no extended master secret, no
// TLS 1.2 or 1.3, an unannounced end taken for a clean close); the old work-arounds are gone there
// and their names stand for no option at all.
static const uint64_t SslOptionLibraryBits[22] = {
    SSL_OP_CIPHER_SERVER_PREFERENCE, SSL_OP_MICROSOFT_SESS_ID_BUG, SSL_OP_NETSCAPE_CHALLENGE_BUG,
    SSL_OP_NETSCAPE_REUSE_CIPHER_CHANGE_BUG, SSL_OP_SSLREF2_REUSE_CERT_TYPE_BUG, SSL_OP_MICROSOFT_BIG_SSLV3_BUFFER,
    SSL_OP_MSIE_SSLV2_RSA_PADDING, SSL_OP_SSLEAY_080_CLIENT_DH_BUG, SSL_OP_TLS_D5_BUG, SSL_OP_TLS_BLOCK_PADDING_BUG,
    SSL_OP_TLS_ROLLBACK_BUG, SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS, SSL_OP_SINGLE_DH_USE, SSL_OP_EPHEMERAL_RSA,
    SSL_OP_NO_SSLv2, SSL_OP_NO_SSLv3, SSL_OP_NO_TLSv1, SSL_OP_PKCS1_CHECK_1, SSL_OP_PKCS1_CHECK_2,
    SSL_OP_NETSCAPE_CA_DN_BUG, SSL_OP_NO_SESSION_RESUMPTION_ON_RENEGOTIATION, SSL_OP_NETSCAPE_DEMO_CIPHER_CHANGE_BUG};

static const long SessCacheBits[5] = {0x001, 0x002, 0x080, 0x100, 0x200};

namespace {

// The pass phrase of the key file, handed to OpenSSL only.
int PasswordCallback(char* Buf, int Size, int, void* UserData) {
  // Runs while OpenSSL decrypts a key file, under its own lock; UserData is the context
  // InitContext registered. The phrase must fit with its terminating zero: with Size 10 a
  // 9-character phrase is copied (10 bytes) and 9 is returned. A 10-character phrase returns 0, as
  // an empty one does, and an encrypted key then fails to load.
  try {
    std::lock_guard<std::recursive_mutex> lk(LockPwdCB);
    auto* ctx = static_cast<TSslContext*>(UserData);
    if (!ctx || !Buf) return 0;
    AnsiString pass = ctx->SslPassPhrase();
    if (pass.IsEmpty() || Size < pass.Length() + 1) return 0;
    std::memcpy(Buf, pass.c_str(), static_cast<size_t>(pass.Length()) + 1);
    return pass.Length();
  } catch (...) {
    return 0;
  }
}

// Called by OpenSSL as a session leaves the context's internal cache; InitContext installs it only
// when that store is in use.
void RemoveSessionCallback(SSL_CTX* Ctx, SSL_SESSION* Sess) {
  try {
    std::lock_guard<std::recursive_mutex> lk(LockRemSessCB);
    // Slot 0 holds the context that InitContext stored there; DeInitContext empties it and removes
    // this callback before freeing.
    auto* ctx = static_cast<TSslContext*>(f_SSL_CTX_get_ex_data(Ctx, 0));
    if (!ctx) return;
    if (ctx->CheckLogOptions(loSslInfo)) ctx->DebugLog(loSslInfo, "RSCB> Session removed");
    if (ctx->OnRemoveSession) ctx->OnRemoveSession(ctx, Sess);
  } catch (...) {
  }
}

}  // namespace

// Starts with the PEER verify mode and the "DEFAULT" cipher list; no OpenSSL context exists until
// InitContext.
TSslContext::TSslContext(TComponent* Owner) : TSslBaseComponent(Owner) {
  // With no context yet, ApplyVerifyModes returns at once: the mode is only stored.
  SetSslVerifyPeerModes({SslVerifyMode_PEER});
  // OpenSSL's own list for its security level: no anonymous, null, export or RC4 suites.
  SetSslCipherList("DEFAULT");
}

TSslContext::~TSslContext() {
  try {
    // A destructor must not throw, so a failure while freeing the context is dropped.
    DeInitContext();
  } catch (...) {
  }
  // The list is moved out first: a callback that calls RemoveFreeNotification then changes an
  // empty FUsers, not the vector being walked. Each registered object is told once.
  auto users = std::move(FUsers);
  for (auto& u : users) u.second(this);
}

void TSslContext::FreeNotification(TObject* Who, std::function<void(TSslContext*)> OnFree) {
  // Removing first keeps one entry per object: registering again replaces the earlier callback.
  RemoveFreeNotification(Who);
  FUsers.emplace_back(Who, std::move(OnFree));
}

void TSslContext::RemoveFreeNotification(TObject* Who) {
  // Stops at the first match, which is enough because FreeNotification leaves at most one entry
  // per object; an unknown object changes nothing.
  for (size_t i = 0; i < FUsers.size(); ++i)
    if (FUsers[i].first == Who) {
      FUsers.erase(FUsers.begin() + static_cast<long>(i));
      return;
    }
}

// Throws with OpenSSL's queued error text after Msg; it is declared noreturn, so a caller goes on
// only when the step succeeded.
void TSslContext::Fail(const AnsiString& Msg) { RaiseLastOpenSslError<ESslContextException>(true, Msg); }

void TSslContext::RequireCtx() {
  if (!FSslCtx) throw ESslContextException("SSL context not initialized");
}

SSL_CTX* TSslContext::CreateCtx() {
  const SSL_METHOD* method = nullptr;
  // Only the sslV23 group is accepted, and it maps to OpenSSL's version-flexible methods; every
  // SSLv2, SSLv3 and TLS 1.0 choice throws before anything is allocated.
  switch (FSslVersionMethod) {
    case sslV2: case sslV2_CLIENT: case sslV2_SERVER:
      throw ESslContextException("SSLv2 is not supported: the lowest protocol version allowed is TLS 1.2");
    case sslV3: case sslV3_CLIENT: case sslV3_SERVER:
      throw ESslContextException("SSLv3 is not supported: the lowest protocol version allowed is TLS 1.2");
    case sslTLS_V1: case sslTLS_V1_CLIENT: case sslTLS_V1_SERVER:
      throw ESslContextException("TLS 1.0 is not supported: the lowest protocol version allowed is TLS 1.2");
    case sslV23: method = f_TLS_method(); break;
    case sslV23_CLIENT: method = f_TLS_client_method(); break;
    case sslV23_SERVER: method = f_TLS_server_method(); break;
    default: throw ESslContextException("Unknown SslVersionMethod");
  }
  SSL_CTX* ctx = f_SSL_CTX_new(method);
  if (!ctx) Fail("Failed to initialize context");
  // The floor keeps the flexible method from negotiating below TLS 1.2. The new context is freed
  // here because Fail throws and the context is not yet in FSslCtx, where InitContext's clean-up
  // would find it.
  if (f_SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    f_SSL_CTX_free(ctx);
    Fail("Failed to initialize context");
  }
  return ctx;
}

void TSslContext::InitContext() {
  InitializeSsl();
  std::lock_guard<TCriticalSection> lk(FLock);
  // An existing context is reused: calling InitContext again applies every setting to it once more
  // instead of building a new one.
  if (!FSslCtx) FSslCtx = CreateCtx();
  try {
    // The pass-phrase callback must be in place before the key file below is read.
    f_SSL_CTX_set_default_passwd_cb(FSslCtx, PasswordCallback);
    f_SSL_CTX_set_default_passwd_cb_userdata(FSslCtx, this);
    // Key first, then certificate: CheckCertKeyPair then confirms that the two belong together.
    if (!FSslPrivKeyFile.IsEmpty()) LoadPKeyFromFile(FSslPrivKeyFile);
    if (!FSslCertFile.IsEmpty()) LoadCertFromChainFile(FSslCertFile);
    CheckCertKeyPair();
    // Called even with both names empty: it then loads the system's default CA file and directory.
    LoadVerifyLocations(FSslCAFile, FSslCAPath);
    if (!FSslCRLFile.IsEmpty()) LoadCrlFromFile(FSslCRLFile);
    if (!FSslCRLPath.IsEmpty()) LoadCrlFromPath(FSslCRLPath);
    // Verification settings stored while no context existed take effect here.
    ApplyVerifyModes();
    uint64_t options = 0;
    // Translation by index: option i set in FSslOptionsValue (bit SslOptionBits[i]) adds
    // SslOptionLibraryBits[i], so option 0 adds SSL_OP_CIPHER_SERVER_PREFERENCE. Options are only
    // added to those the context already has.
    for (int i = 0; i < 22; ++i)
      if (FSslOptionsValue & SslOptionBits[i]) options |= SslOptionLibraryBits[i];
    if (options != 0) f_SSL_CTX_set_options(FSslCtx, options);
    // The constructor sets "DEFAULT"; only an explicitly emptied list gets here.
    if (FSslCipherList.IsEmpty()) throw ESslContextException("Cipher list empty");
    if (f_SSL_CTX_set_cipher_list(FSslCtx, FSslCipherList.c_str()) != 1) Fail("Error loading cipher list");
    f_SSL_CTX_set_session_cache_mode(FSslCtx, FSslSessCacheModeValue);
    // Indexing by ordinal picks the NO_INTERNAL_STORE bit: only when sessions are kept in
    // OpenSSL's own cache does the context store itself in slot 0 and install the removal callback
    // and a size.
    if (!(FSslSessCacheModeValue & SessCacheBits[sslSESS_CACHE_NO_INTERNAL_STORE])) {
      if (f_SSL_CTX_set_ex_data(FSslCtx, 0, this) != 1) throw ESslContextException("SSL_CTX_set_ex_data failed");
      f_SSL_CTX_sess_set_remove_cb(FSslCtx, RemoveSessionCallback);
      // 20480 is the field's default; only a changed size is passed on.
      if (FSslSessionCacheSize != 20480) f_SSL_CTX_sess_set_cache_size(FSslCtx, FSslSessionCacheSize);
    }
    // Server-side caching: a timeout of 0 leaves OpenSSL's default, and the socket layer's
    // callbacks let the application store and find sessions.
    if (FSslSessCacheModeValue & SessCacheBits[sslSESS_CACHE_SERVER]) {
      if (FSslSessionTimeout != 0) f_SSL_CTX_set_timeout(FSslCtx, FSslSessionTimeout);
      f_SSL_CTX_sess_set_new_cb(FSslCtx, SslNewSessionCallback);
      f_SSL_CTX_sess_set_get_cb(FSslCtx, SslGetSessionCallback);
      // An empty default is skipped; a server socket may still set its own per connection.
      if (!FSslDefaultSessionIDContext.IsEmpty() &&
          f_SSL_CTX_set_session_id_context(FSslCtx,
                                           reinterpret_cast<const unsigned char*>(FSslDefaultSessionIDContext.c_str()),
                                           static_cast<unsigned>(FSslDefaultSessionIDContext.Length())) != 1)
        Fail("ssl_ctx_set_session_id_context failed");
    }
  } catch (...) {
    // Any failure frees the whole context, so no half-configured one stays; the next InitContext
    // starts again from CreateCtx.
    f_SSL_CTX_free(FSslCtx);
    FSslCtx = nullptr;
    throw;
  }
}

void TSslContext::DeInitContext() {
  {
    std::lock_guard<TCriticalSection> lk(FLock);
    // With no context there is nothing to undo, and FinalizeSsl is not called either.
    if (!FSslCtx) return;
    // Slot 0 and the callbacks are cleared before the free, so sessions the free drops from the
    // cache do not reach RemoveSessionCallback with this context.
    f_SSL_CTX_set_ex_data(FSslCtx, 0, nullptr);
    f_SSL_CTX_sess_set_remove_cb(FSslCtx, nullptr);
    f_SSL_CTX_sess_set_new_cb(FSslCtx, nullptr);
    f_SSL_CTX_sess_set_get_cb(FSslCtx, nullptr);
    f_SSL_CTX_set_default_passwd_cb(FSslCtx, nullptr);
    f_SSL_CTX_set_default_passwd_cb_userdata(FSslCtx, nullptr);
    f_SSL_CTX_free(FSslCtx);
    FSslCtx = nullptr;
  }
  // Runs after the lock is released, once for each context freed here.
  FinalizeSsl();
}

// OpenSSL drops the key when a certificate loaded after it is not its own, and still reports
// success: the context would hold a certificate without a key and fail every handshake (a server's
// with "no shared cipher", which says nothing of the cause).
void TSslContext::CheckCertKeyPair() {
  // Checks only when a context exists and both files are named; with either name empty it does
  // nothing.
  std::lock_guard<TCriticalSection> lk(FLock);
  if (FSslCtx && !FSslPrivKeyFile.IsEmpty() && !FSslCertFile.IsEmpty() && f_SSL_CTX_check_private_key(FSslCtx) != 1)
    Fail("Certificate and private key do not match: \"" + FSslCertFile + "\" and \"" + FSslPrivKeyFile + "\"");
}

void TSslContext::ApplyVerifyModes() {
  // Without a context the values stay in the fields until InitContext applies them.
  if (!FSslCtx) return;
  if (FSslVerifyPeer) {
    // The mode and depth are set again only when they differ from what the context holds;
    // SslVerifyCallback then lets the socket judge each certificate.
    if (f_SSL_CTX_get_verify_mode(FSslCtx) != FSslVerifyPeerModesValue || f_SSL_CTX_get_verify_depth(FSslCtx) != SslVerifyDepth) {
      f_SSL_CTX_set_verify(FSslCtx, FSslVerifyPeerModesValue, SslVerifyCallback);
      f_SSL_CTX_set_verify_depth(FSslCtx, SslVerifyDepth);
    }
  } else {
    // With verification off, no callback and a depth of 0.
    f_SSL_CTX_set_verify(FSslCtx, SSL_VERIFY_NONE, nullptr);
    f_SSL_CTX_set_verify_depth(FSslCtx, 0);
  }
}

// ---- file loaders ----

BIO* TSslContext::OpenFileBio(const AnsiString& FileName, TBioOpenMethode Methode) {
  // Read mode demands an existing file so that the error names it; write mode "w+" creates or
  // truncates it. The caller frees the BIO.
  if (FileName.IsEmpty()) throw ESslContextException("File name not specified");
  if (Methode == bomRead && !FileExists(FileName)) throw ESslContextException("File not found \"" + FileName + "\"");
  BIO* b = f_BIO_new_file(FileName.c_str(), Methode == bomRead ? "r" : "w+");
  if (!b) RaiseLastOpenSslError<ESslContextException>(false, "Error on opening file \"" + FileName + "\"");
  return b;
}

// Returns null for an empty name or a file with no PEM entries; otherwise a new stack, owned by
// the caller, of copies of the certificates or CRLs that Mode selects. Entries of the other kind
// are skipped, so the stack may be empty.
OPENSSL_STACK* TSslContext::LoadStackFromInfoFile(const AnsiString& FileName, TInfoExtractMode Mode) {
  RequireCtx();
  if (FileName.IsEmpty()) return nullptr;
  BIO* b = OpenFileBio(FileName, bomRead);
  // Both scope guards free their objects on every path, the throw from Fail included.
  TScopeExit freeBio([b] { f_BIO_free(b); });
  STACK_OF(X509_INFO)* infos = f_PEM_X509_INFO_read_bio(b, nullptr, nullptr, nullptr);
  if (!infos) Fail("Error reading info file \"" + FileName + "\"");
  auto* st = reinterpret_cast<OPENSSL_STACK*>(infos);
  TScopeExit freeInfos([st] { f_OPENSSL_sk_pop_free(st, reinterpret_cast<OPENSSL_sk_freefunc>(f_X509_INFO_free)); });
  int n = f_OPENSSL_sk_num(st);
  if (n <= 0) return nullptr;
  OPENSSL_STACK* out = f_OPENSSL_sk_new_null();
  if (!out) Fail("Error creating Stack");
  for (int i = 0; i < n; ++i) {
    auto* info = static_cast<X509_INFO*>(f_OPENSSL_sk_value(st, i));
    // Copies are pushed because freeInfos frees the originals with their info entries on return.
    if (Mode == emCert && info->x509) f_OPENSSL_sk_push(out, f_X509_dup(info->x509));
    if (Mode == emCRL && info->crl) f_OPENSSL_sk_push(out, f_X509_CRL_dup(info->crl));
  }
  return out;
}

void TSslContext::LoadCrlFromFile(const AnsiString& FileName) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  if (FileName.IsEmpty()) return;
  if (!FileExists(FileName)) throw ESslContextException("CRL file not found \"" + FileName + "\"");
  OPENSSL_STACK* crls = LoadStackFromInfoFile(FileName, emCRL);
  // Null means the file had no PEM entries; the count check below catches a file whose entries
  // hold no CRL.
  if (!crls) throw ESslContextException("Error on reading CRL file \"" + FileName + "\"");
  // The store takes its own reference to each CRL it accepts, so the copies here are freed on
  // return.
  TScopeExit freeCrls([crls] { f_OPENSSL_sk_pop_free(crls, reinterpret_cast<OPENSSL_sk_freefunc>(f_X509_CRL_free)); });
  if (f_OPENSSL_sk_num(crls) <= 0) throw ESslContextException("Error on reading CRL file \"" + FileName + "\"");
  X509_STORE* store = f_SSL_CTX_get_cert_store(FSslCtx);
  if (!store) throw ESslContextException("Error on opening store");
  for (int i = 0; i < f_OPENSSL_sk_num(crls); ++i) {
    // A CRL the store refuses is logged and skipped; the others are still added.
    if (f_X509_STORE_add_crl(store, static_cast<X509_CRL*>(f_OPENSSL_sk_value(crls, i))) != 1) {
      AnsiString err = LastOpenSslErrMsg(true);
      if (CheckLogOptions(loSslErr)) DebugLog(loSslErr, err);
    }
  }
  // Lists that are loaded are also checked: every certificate of the chain against its issuer's list.
  f_X509_STORE_set_flags(store, X509_V_FLAG_CRL_CHECK | X509_V_FLAG_CRL_CHECK_ALL);
}

void TSslContext::LoadCrlFromPath(const AnsiString& Path) {
  // Takes no lock itself: each LoadCrlFromFile call locks on its own.
  RequireCtx();
  if (Path.IsEmpty()) return;
  if (!DirectoryExists(Path)) throw ESslContextException("CRL directory not found \"" + Path + "\"");
  DIR* d = opendir(Path.c_str());
  if (!d) throw ESslContextException("CRL directory not found \"" + Path + "\"");
  std::vector<AnsiString> files;
  // Every entry that FileExists accepts is taken; one without a CRL throws from LoadCrlFromFile,
  // and the files after it are not loaded.
  while (dirent* e = readdir(d)) {
    AnsiString full = IncludeTrailingPathDelimiter(Path) + e->d_name;
    if (FileExists(full)) files.push_back(full);
  }
  // The directory is closed before any load can throw.
  closedir(d);
  for (auto& f : files) LoadCrlFromFile(f);
}

void TSslContext::LoadVerifyLocations(const AnsiString& CAFile, const AnsiString& CAPath) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  // Both names are checked first so that the error says which one is missing; an empty name means
  // that kind of location is not used.
  if (!CAFile.IsEmpty() && !FileExists(CAFile)) throw ESslContextException("File not found \"" + CAFile + "\"");
  if (!CAPath.IsEmpty() && !DirectoryExists(CAPath)) throw ESslContextException("Directory not found \"" + CAPath + "\"");
  // Either one may be empty; it is then passed to OpenSSL as null.
  if (!CAFile.IsEmpty() || !CAPath.IsEmpty()) {
    if (f_SSL_CTX_load_verify_locations(FSslCtx, CAFile.IsEmpty() ? nullptr : CAFile.c_str(),
                                        CAPath.IsEmpty() ? nullptr : CAPath.c_str()) != 1)
      Fail("Can't read CA File \"" + CAFile + "\" or CA Path \"" + CAPath + "\"");
  } else if (f_SSL_CTX_set_default_verify_file(FSslCtx) != 1 || f_SSL_CTX_set_default_verify_dir(FSslCtx) != 1) {
    // The system's default CA file and hashed directory. (OpenSSL's all-in-one default adds a
    // store lookup over that same directory which lists the whole directory whenever an issuer is
    // not there - on every handshake with an intermediate - and trusts nothing more.)
    Fail("Error loading default CA file and/or directory");
  }
}

void TSslContext::LoadCertFromChainFile(const AnsiString& FileName) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  if (FileName.IsEmpty()) return;
  if (!FileExists(FileName)) throw ESslContextException("File not found \"" + FileName + "\"");
  // The file holds the certificate first and its chain after it; on failure the reason is both
  // logged and thrown.
  if (f_SSL_CTX_use_certificate_chain_file(FSslCtx, FileName.c_str()) != 1) {
    if (CheckLogOptions(loSslErr)) DebugLog(loSslErr, "Can't read certificate file \"" + FileName + "\"");
    Fail("Can't read certificate file \"" + FileName + "\"");
  }
}

void TSslContext::LoadPKeyFromFile(const AnsiString& FileName) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  if (FileName.IsEmpty()) return;
  if (!FileExists(FileName)) throw ESslContextException("File not found \"" + FileName + "\"");
  // Only PEM keys are read; an encrypted one gets its pass phrase through PasswordCallback.
  if (f_SSL_CTX_use_PrivateKey_file(FSslCtx, FileName.c_str(), SSL_FILETYPE_PEM) != 1) {
    if (CheckLogOptions(loSslInfo)) DebugLog(loSslInfo, "Can't load private key file \"" + FileName + "\"");
    Fail("Can't load private key file \"" + FileName + "\"");
  }
}

void TSslContext::AddClientCAFromFile(const AnsiString& FileName) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  if (!FileExists(FileName)) throw ESslContextException("Certificate file not found \"" + FileName + "\"");
  // The certificate is loaded into a local object; OpenSSL adds its subject name to the list of CA
  // names sent to clients.
  TX509Base cert(nullptr);
  cert.LoadFromPemFile(FileName);
  if (f_SSL_CTX_add_client_CA(FSslCtx, cert.GetX509()) != 1) Fail("Can't load client CA file \"" + FileName + "\"");
}

void TSslContext::SetClientCAListFromFile(const AnsiString& FileName) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  if (!FileExists(FileName)) throw ESslContextException("Certificate file not found \"" + FileName + "\"");
  // Takes the subject name of every certificate in the file; OpenSSL owns the list from here, and
  // it replaces any list built before, AddClientCAFromFile's included.
  STACK_OF(X509_NAME)* names = f_SSL_load_client_CA_file(FileName.c_str());
  if (!names) Fail("Error on reading certificate file \"" + FileName + "\"");
  f_SSL_CTX_set_client_CA_list(FSslCtx, names);
}

bool TSslContext::TrustCert(TX509Base* Cert) {
  std::lock_guard<TCriticalSection> lk(FLock);
  RequireCtx();
  // A missing certificate returns false without touching OpenSSL.
  if (!Cert || !Cert->GetX509()) return false;
  // Trusted as an extra anchor for this context's verifications; a refusal is logged and returns
  // false.
  if (f_X509_STORE_add_cert(f_SSL_CTX_get_cert_store(FSslCtx), Cert->GetX509()) == 1) return true;
  AnsiString err = LastOpenSslErrMsg(true);
  if (CheckLogOptions(loSslErr)) DebugLog(loSslErr, err);
  return false;
}

// ---- properties ----

void TSslContext::SetSslVersionMethod(TSslVersionMethod v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Takes effect only when CreateCtx builds a new context, that is after DeInitContext.
  FSslVersionMethod = v;
}

void TSslContext::SetSslCertFile(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // An unchanged name reloads nothing.
  if (v == FSslCertFile) return;
  FSslCertFile = v;
  // Without a context the name is only stored; InitContext loads it.
  if (!FSslCtx) return;
  LoadCertFromChainFile(v);
  // The key named beside it may be the new certificate's own one that the old certificate refused
  // (a pair changed key first): taken now, the context holds the pair it names.
  if (!FSslPrivKeyFile.IsEmpty() && f_SSL_CTX_check_private_key(FSslCtx) != 1) {
    try {
      LoadPKeyFromFile(FSslPrivKeyFile);
    } catch (ESslContextException&) {
      // Not this certificate's key: the pair is incomplete until its key comes, and a handshake
      // started meanwhile fails saying so.
    }
    // The check and a failed load leave errors in OpenSSL's queue; they are cleared so that they
    // are not reported with a later, unrelated failure.
    f_ERR_clear_error();
  }
}

void TSslContext::SetSslPassPhrase(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Read by PasswordCallback when a key is loaded: on a live context, set it before
  // SetSslPrivKeyFile.
  FSslPassPhrase = v;
}

void TSslContext::SetSslPrivKeyFile(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  if (v == FSslPrivKeyFile) return;
  FSslPrivKeyFile = v;
  // On a live context the key is loaded at once, and a failed load throws after the new name has
  // been stored.
  if (FSslCtx) LoadPKeyFromFile(v);
}

void TSslContext::SetSslCAFile(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  if (v == FSslCAFile) return;
  FSslCAFile = v;
  // Both locations are loaded again; with both names empty the system defaults are loaded.
  if (FSslCtx) LoadVerifyLocations(FSslCAFile, FSslCAPath);
}

void TSslContext::SetSslCAPath(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  if (v == FSslCAPath) return;
  FSslCAPath = v;
  if (FSslCtx) LoadVerifyLocations(FSslCAFile, FSslCAPath);
}

void TSslContext::SetSslCRLFile(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Only stored: CRLs are read by InitContext, not loaded into a live context.
  FSslCRLFile = v;
}

void TSslContext::SetSslCRLPath(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  FSslCRLPath = v;
}

void TSslContext::SetSslVerifyPeer(bool v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  if (v == FSslVerifyPeer) return;
  FSslVerifyPeer = v;
  // Applies at once on a live context.
  ApplyVerifyModes();
}

TSslOptions TSslContext::SslOptions() const {
  // The reverse of SetSslOptions: bit SslOptionBits[i] set puts option i in the set.
  TSslOptions s;
  for (int i = 0; i < 22; ++i)
    if (FSslOptionsValue & SslOptionBits[i]) s << static_cast<TSslOption>(i);
  return s;
}

void TSslContext::SetSslOptions(TSslOptions v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Only stored; InitContext applies it when the context is next configured.
  unsigned long bits = 0;
  for (int i = 0; i < 22; ++i)
    if (v.Contains(static_cast<TSslOption>(i))) bits |= SslOptionBits[i];
  FSslOptionsValue = bits;
}

void TSslContext::SetSslCipherList(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Applied only by InitContext, and an empty list makes it throw.
  FSslCipherList = v;
}

TSslSessCacheModes TSslContext::SslSessionCacheModes() const {
  TSslSessCacheModes s;
  for (int i = 0; i < 5; ++i)
    if (FSslSessCacheModeValue & SessCacheBits[i]) s << static_cast<TSslSessCacheMode>(i);
  return s;
}

void TSslContext::SetSslSessionCacheModes(TSslSessCacheModes v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Only stored; the set {SERVER} stores SessCacheBits[1], which InitContext reads.
  long bits = 0;
  for (int i = 0; i < 5; ++i)
    if (v.Contains(static_cast<TSslSessCacheMode>(i))) bits |= SessCacheBits[i];
  FSslSessCacheModeValue = bits;
}

void TSslContext::SetSslSessionCacheSize(int v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // Applied by InitContext only when it differs from 20480 and the internal store is in use.
  FSslSessionCacheSize = v;
}

void TSslContext::SetSslSessionTimeout(unsigned v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // 0 leaves OpenSSL's timeout; it is applied only when server caching is on.
  FSslSessionTimeout = v;
}

void TSslContext::SetSslDefaultSessionIDContext(const AnsiString& v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  // SubString is 1-based: the first 32 characters stay, OpenSSL's limit for a session ID context,
  // so a 40-character value keeps 32.
  AnsiString cut = v.SubString(1, 32);
  if (cut == FSslDefaultSessionIDContext) return;
  FSslDefaultSessionIDContext = cut;
  // On a live context the new value replaces the old one at once.
  if (FSslCtx)
    f_SSL_CTX_set_session_id_context(FSslCtx, reinterpret_cast<const unsigned char*>(cut.c_str()),
                                     static_cast<unsigned>(cut.Length()));
}

void TSslContext::SetSslVerifyPeerModes(TSslVerifyPeerModes v) {
  std::lock_guard<TCriticalSection> lk(FLock);
  FSslVerifyPeerModes = v;
  // The set becomes OpenSSL's verify flags: NONE adds no bit, so {NONE} gives 0 and {PEER,
  // FAIL_IF_NO_PEER_CERT} gives SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT.
  int bits = 0;
  if (v.Contains(SslVerifyMode_PEER)) bits |= SSL_VERIFY_PEER;
  if (v.Contains(SslVerifyMode_FAIL_IF_NO_PEER_CERT)) bits |= SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  if (v.Contains(SslVerifyMode_CLIENT_ONCE)) bits |= SSL_VERIFY_CLIENT_ONCE;
  FSslVerifyPeerModesValue = bits;
  // On a live context with verification on, the new flags replace the context's at once.
  ApplyVerifyModes();
}
