// Loading the SSL library, the shared use count and OpenSSL's macros as control calls.
#include "net/NetSSLEAY.h"
#include "net/ssl/LibraryLoad.h"

#include <dlfcn.h>

// For each name listed by VV_SSLEAY_ENTRIES this defines a global f_<name> with the exact pointer
// type of OpenSSL's own declaration; each stays null until Load finds the symbol.
#define VV_DEFINE_ENTRY(name) decltype(&::name) f_##name = nullptr;
VV_SSLEAY_ENTRIES(VV_DEFINE_ENTRY)
#undef VV_DEFINE_ENTRY

void* GSSLEAY_DLL_Handle = nullptr;
AnsiString GSSLEAY_DLL_Name = "libssl.so.3";
// Load replaces this with the path the loader reports for the opened library, and GetFileVerInfo
// needs it to be non-empty.
AnsiString GSSLEAY_DLL_FileName = "*NOT_LOADED*";
AnsiString GSSLEAY_DLL_FileVersion;
AnsiString GSSLEAY_DLL_FileDescription;

// SslCritSect serialises the use count with loading and unloading; being recursive, a thread that
// already holds it can lock it again without blocking itself.
std::recursive_mutex SslCritSect;
std::recursive_mutex LockPwdCB, LockVerifyCB, LockInfoCB, LockRemSessCB, LockNewSessCB, LockGetSessCB,
    LockClientCertCB;

namespace {
// The number of LoadSsl calls not yet matched by UnloadSsl; it is read and changed only while
// SslCritSect is held.
int gSslRefCount = 0;
}

namespace NetSSLEAY {

bool Load() {
  // A second call returns true at once, without binding or checking the entry points again.
  if (GSSLEAY_DLL_Handle) return true;
  void* h = SslLibrary::Open(GSSLEAY_DLL_Name);
  if (!h)
    throw ENetSsleayException("Unable to load " + GSSLEAY_DLL_Name + ". " + SslLibrary::LastError());
  GSSLEAY_DLL_Handle = h;
  GSSLEAY_DLL_FileName = SslLibrary::FileName(h);
// dlsym gives null for a symbol the library lacks; that does not stop loading, but leaves the
// pointer null for WhichFailedToLoad to report.
#define VV_BIND_ENTRY(name) f_##name = reinterpret_cast<decltype(f_##name)>(dlsym(h, #name));
  VV_SSLEAY_ENTRIES(VV_BIND_ENTRY)
#undef VV_BIND_ENTRY
  GetFileVerInfo(GSSLEAY_DLL_FileName, GSSLEAY_DLL_FileVersion, GSSLEAY_DLL_FileDescription);
  // True only when every listed entry point was found.
  return WhichFailedToLoad().IsEmpty();
}

AnsiString WhichFailedToLoad() {
  AnsiString missing;
// Each missing name is added with a space before it, so two missing entries give " A B" and the
// caller's "Can't find" needs no trailing space.
#define VV_CHECK_ENTRY(name) if (!f_##name) missing += " " #name;
  VV_SSLEAY_ENTRIES(VV_CHECK_ENTRY)
#undef VV_CHECK_ENTRY
  return missing;
}

void Unload() {
  if (GSSLEAY_DLL_Handle) dlclose(GSSLEAY_DLL_Handle);
  GSSLEAY_DLL_Handle = nullptr;
}

// Shared libraries carry no version resource here: the loaded library reports its version.
bool GetFileVerInfo(const AnsiString& fileName, AnsiString& fileVersion, AnsiString& fileDescription) {
  fileVersion = AnsiString();
  fileDescription = AnsiString();
  // The outputs are cleared first, so any early false return leaves both empty.
  if (!GLIBEAY_DLL_Handle || !f_OpenSSL_version || fileName.IsEmpty()) return false;
  // OPENSSL_VERSION_STRING asks for the bare version number, OPENSSL_VERSION for the full
  // descriptive line.
  const char* v = f_OpenSSL_version(OPENSSL_VERSION_STRING);
  const char* d = f_OpenSSL_version(OPENSSL_VERSION);
  fileVersion = v ? AnsiString(v) : AnsiString();
  fileDescription = d ? AnsiString(d) : AnsiString();
  return !fileVersion.IsEmpty();
}

}  // namespace NetSSLEAY

// The SSLEAY side is closed before the LIBEAY side, the reverse of the order in which LoadSsl
// binds them.
static void FreeBoth() {
  NetSSLEAY::Unload();
  NetLIBEAY::Unload();
}

void LoadSsl() {
  std::lock_guard<std::recursive_mutex> lock(SslCritSect);
  // Only the first user loads and initialises the libraries; later callers only add to the count.
  if (gSslRefCount == 0) {
    // Binds one library; on any failure both are freed and the missing entry points are named.
    auto bindLibrary = [](bool (*load)(), AnsiString (*missing)(), auto raise) {
      bool ok = false;
      try {
        // A throw from load, such as a library file that cannot be opened, frees both libraries
        // and passes the same exception on.
        ok = load();
      } catch (...) {
        FreeBoth();
        throw;
      }
      if (!ok) {
        AnsiString names = missing();
        FreeBoth();
        raise(names);
      }
    };
    // LIBEAY is bound first; if it fails, SSLEAY is never opened.
    bindLibrary(NetLIBEAY::Load, NetLIBEAY::WhichFailedToLoad, [](const AnsiString& names) {
      throw ENetLibeayException("Unable to load LIBEAY DLL. Can't find" + names);
    });
    bindLibrary(NetSSLEAY::Load, NetSSLEAY::WhichFailedToLoad, [](const AnsiString& names) {
      throw ENetSsleayException("Unable to load SSLEAY DLL. Can't find" + names);
    });
    // A failed initialisation frees both libraries and leaves the count at zero, so a later call
    // starts over.
    if (f_OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1) {
      FreeBoth();
      throw ENetSsleayException("Unable to initialise the SSL library");
    }
    unsigned tick = GetTickCount();
    f_RAND_seed(&tick, sizeof tick);
  }
  // Reached only when every step above succeeded; any throw skips it, so a failed load is never
  // counted.
  ++gSslRefCount;
}

void UnloadSsl() {
  std::lock_guard<std::recursive_mutex> lock(SslCritSect);
  // A call at zero does nothing; the call that brings the count back to zero frees both libraries.
  if (gSslRefCount > 0 && --gSslRefCount == 0) FreeBoth();
}

int SslRefCount() {
  std::lock_guard<std::recursive_mutex> lock(SslCritSect);
  return gSslRefCount;
}

AnsiString LastOpenSslErrMsg(bool dump) {
  auto next = [](unsigned long code) {
    // error_string_n cuts the text to fit the 120-byte buffer and ends it with a zero byte.
    char buf[120] = {};
    f_ERR_error_string_n(code, buf, sizeof buf);
    return AnsiString(buf);
  };
  unsigned long code = f_ERR_get_error();
  AnsiString msg = next(code);
  // With dump, each further queued error is appended on its own line until the queue is empty;
  // without it, those errors stay queued.
  if (dump) {
    while ((code = f_ERR_get_error()) != 0) msg += "\r\n" + next(code);
  }
  return msg;
}

// These stand in for OpenSSL macros of the same names, which expand to SSL_CTX_ctrl or SSL_ctrl
// calls and so have no symbol to bind.
long f_SSL_CTX_set_session_cache_mode(SSL_CTX* ctx, long mode) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_MODE, mode, nullptr);
}
long f_SSL_CTX_sess_set_cache_size(SSL_CTX* ctx, long size) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_SESS_CACHE_SIZE, size, nullptr);
}
long f_SSL_CTX_add_extra_chain_cert(SSL_CTX* ctx, X509* cert) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_EXTRA_CHAIN_CERT_CODE, 0, cert);
}
long f_SSL_CTX_set_min_proto_version(SSL_CTX* ctx, int version) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MIN_PROTO_VERSION, version, nullptr);
}
long f_SSL_CTX_set_max_proto_version(SSL_CTX* ctx, int version) {
  return f_SSL_CTX_ctrl(ctx, SSL_CTRL_SET_MAX_PROTO_VERSION, version, nullptr);
}
long f_SSL_set_tlsext_host_name(SSL* ssl, const char* name) {
  return f_SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(name));
}
bool f_SSL_want_nothing(const SSL* ssl) { return f_SSL_want(ssl) == SSL_NOTHING; }
bool f_SSL_want_write(const SSL* ssl) { return f_SSL_want(ssl) == SSL_WRITING; }
bool f_SSL_want_read(const SSL* ssl) { return f_SSL_want(ssl) == SSL_READING; }
bool f_SSL_want_x509_lookup(const SSL* ssl) { return f_SSL_want(ssl) == SSL_X509_LOOKUP; }
