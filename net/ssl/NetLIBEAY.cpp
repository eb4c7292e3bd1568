// Loading the crypto library, its version texts and BIO flag tests.
#include "net/NetLIBEAY.h"
#include "net/ssl/LibraryLoad.h"

#include <dlfcn.h>

// Declares one null pointer f_<name> for each entry in the list, each typed by decltype from the
// library's own declaration.
#define VV_DEFINE_ENTRY(name) decltype(&::name) f_##name = nullptr;
VV_LIBEAY_ENTRIES(VV_DEFINE_ENTRY)
#undef VV_DEFINE_ENTRY

void* GLIBEAY_DLL_Handle = nullptr;
AnsiString GLIBEAY_DLL_Name = "libcrypto.so.3";
AnsiString GLIBEAY_DLL_FileName = "*NOT LOADED*";
uint32_t NET_OPENSSL_VERSION_NUMBER = 0;
// These defaults stay in place unless Load finds a library whose version number is above the
// threshold it tests. In that case they are replaced by the header constants.
uint32_t MBSTRING_UNIV_CODE = 0x1003;
uint32_t MBSTRING_UTF8_CODE = 0x1004;
long SSL_CTRL_EXTRA_CHAIN_CERT_CODE = 12;

namespace NetLIBEAY {

// Each call resets the version number. If a handle is already held, the call returns true without
// rebinding. If the open fails, it throws with the loader's error text. Otherwise every pointer is
// cleared and the version function is bound first. If that function is missing, the call returns
// false and binds nothing else. The call returns true only when every entry is bound.
bool Load() {
  NET_OPENSSL_VERSION_NUMBER = 0;
  if (GLIBEAY_DLL_Handle) return true;
  void* h = SslLibrary::Open(GLIBEAY_DLL_Name);
  if (!h)
    throw ENetLibeayException("Unable to load " + GLIBEAY_DLL_Name + ". Error #0 (" +
                              SslLibrary::LastError() + ")");
  GLIBEAY_DLL_Handle = h;
  GLIBEAY_DLL_FileName = SslLibrary::FileName(h);
#define VV_CLEAR_ENTRY(name) f_##name = nullptr;
  VV_LIBEAY_ENTRIES(VV_CLEAR_ENTRY)
#undef VV_CLEAR_ENTRY
  f_OpenSSL_version_num = reinterpret_cast<decltype(f_OpenSSL_version_num)>(dlsym(h, "OpenSSL_version_num"));
  if (!f_OpenSSL_version_num) return false;
  NET_OPENSSL_VERSION_NUMBER = static_cast<uint32_t>(f_OpenSSL_version_num());
  if (NET_OPENSSL_VERSION_NUMBER > 0x00907FFF) {
    SSL_CTRL_EXTRA_CHAIN_CERT_CODE = SSL_CTRL_EXTRA_CHAIN_CERT;
    MBSTRING_UNIV_CODE = MBSTRING_UNIV;
    MBSTRING_UTF8_CODE = MBSTRING_UTF8;
  }
// Binds every listed name, including the version function again. An entry the library lacks stays
// null.
#define VV_BIND_ENTRY(name) f_##name = reinterpret_cast<decltype(f_##name)>(dlsym(h, #name));
  VV_LIBEAY_ENTRIES(VV_BIND_ENTRY)
#undef VV_BIND_ENTRY
  return WhichFailedToLoad().IsEmpty();
}

// Returns the unbound names, each with a leading space. The result is empty when every entry is
// bound.
AnsiString WhichFailedToLoad() {
  AnsiString missing;
#define VV_CHECK_ENTRY(name) if (!f_##name) missing += " " #name;
  VV_LIBEAY_ENTRIES(VV_CHECK_ENTRY)
#undef VV_CHECK_ENTRY
  return missing;
}

// Only closes the handle and forgets it. The f_ pointers are left as they are, and the next Load
// clears them before binding.
void Unload() {
  if (GLIBEAY_DLL_Handle) dlclose(GLIBEAY_DLL_Handle);
  GLIBEAY_DLL_Handle = nullptr;
}

}  // namespace NetLIBEAY

// Returns empty text when the version function is not bound or returns null.
static AnsiString VersionText(int type) {
  if (!f_OpenSSL_version) return AnsiString();
  const char* s = f_OpenSSL_version(type);
  return s ? AnsiString(s) : AnsiString();
}

AnsiString OpenSslVersion() { return VersionText(OPENSSL_VERSION); }
AnsiString OpenSslCompilerFlags() { return VersionText(OPENSSL_CFLAGS); }
AnsiString OpenSslBuiltOn() { return VersionText(OPENSSL_BUILT_ON); }
AnsiString OpenSslPlatForm() { return VersionText(OPENSSL_PLATFORM); }
AnsiString OpenSslDir() { return VersionText(OPENSSL_DIR); }

// An all-ones mask makes the flag test return every set flag. Each should_* test then picks out
// one bit, and retry_type picks out the read/write/special bits.
int f_BIO_get_flags(const BIO* b) { return f_BIO_test_flags(b, ~0); }
bool f_BIO_should_read(const BIO* b) { return (f_BIO_get_flags(b) & BIO_FLAGS_READ) != 0; }
bool f_BIO_should_write(const BIO* b) { return (f_BIO_get_flags(b) & BIO_FLAGS_WRITE) != 0; }
bool f_BIO_should_io_special(const BIO* b) { return (f_BIO_get_flags(b) & BIO_FLAGS_IO_SPECIAL) != 0; }
bool f_BIO_should_retry(const BIO* b) { return (f_BIO_get_flags(b) & BIO_FLAGS_SHOULD_RETRY) != 0; }
int f_BIO_retry_type(const BIO* b) { return f_BIO_get_flags(b) & BIO_FLAGS_RWS; }

// A null certificate gives null without calling into the library.
const ASN1_TIME* f_Net_X509_get_notBefore(const X509* cert) {
  return cert ? f_X509_get0_notBefore(cert) : nullptr;
}
const ASN1_TIME* f_Net_X509_get_notAfter(const X509* cert) {
  return cert ? f_X509_get0_notAfter(cert) : nullptr;
}
