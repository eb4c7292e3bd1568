// The SSL library bound at run time: entry points, the shared loader, its macro calls and error-queue text.
#pragma once

#include "net/NetLIBEAY.h"
#include "net/ssl/SsleayEntries.h"

#include <mutex>

// The SSL library cannot be loaded or lacks an entry point.
class ENetSsleayException : public Exception { using Exception::Exception; };

#define VV_DECLARE_ENTRY(name) extern decltype(&::name) f_##name;
VV_SSLEAY_ENTRIES(VV_DECLARE_ENTRY)
#undef VV_DECLARE_ENTRY

extern void* GSSLEAY_DLL_Handle;
extern AnsiString GSSLEAY_DLL_Name;            // "libssl.so.3"
extern AnsiString GSSLEAY_DLL_FileName;        // "*NOT_LOADED*" before the first load
extern AnsiString GSSLEAY_DLL_FileVersion;     // e.g. "3.0.13", known once loaded
extern AnsiString GSSLEAY_DLL_FileDescription; // the library's full version text

namespace NetSSLEAY {
bool Load();
AnsiString WhichFailedToLoad();
void Unload();
// The version texts of the SSL library (file version and description); false when unknown.
bool GetFileVerInfo(const AnsiString& fileName, AnsiString& fileVersion, AnsiString& fileDescription);
}  // namespace NetSSLEAY

// Both libraries under one use count; the first LoadSsl loads and initialises them, the last
// UnloadSsl frees them. LoadSsl raises ENetLibeayException / ENetSsleayException naming what is missing.
void LoadSsl();
void UnloadSsl();
int SslRefCount();

// Guards loading and the use count; the callback locks serialise OpenSSL's callbacks.
extern std::recursive_mutex SslCritSect;
extern std::recursive_mutex LockPwdCB, LockVerifyCB, LockInfoCB, LockRemSessCB, LockNewSessCB,
    LockGetSessCB, LockClientCertCB;

// The oldest error of this thread's queue as text; with dump, every queued error joined by "\r\n"
// (the queue is then empty).
AnsiString LastOpenSslErrMsg(bool dump);

// OpenSSL's macros as the control calls they stand for.
long f_SSL_CTX_set_session_cache_mode(SSL_CTX* ctx, long mode);
long f_SSL_CTX_sess_set_cache_size(SSL_CTX* ctx, long size);
long f_SSL_CTX_add_extra_chain_cert(SSL_CTX* ctx, X509* cert);
long f_SSL_CTX_set_min_proto_version(SSL_CTX* ctx, int version);
long f_SSL_CTX_set_max_proto_version(SSL_CTX* ctx, int version);
long f_SSL_set_tlsext_host_name(SSL* ssl, const char* name);
bool f_SSL_want_nothing(const SSL* ssl);
bool f_SSL_want_write(const SSL* ssl);
bool f_SSL_want_read(const SSL* ssl);
bool f_SSL_want_x509_lookup(const SSL* ssl);
