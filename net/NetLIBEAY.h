// The crypto library bound at run time: its entry points, loader and small helpers.
#pragma once

#include "net/ssl/LibeayEntries.h"
#include "net/ssl/OpenSslApi.h"
#include "platform/SysUtils.h"

#include <cstdint>

// The crypto library cannot be loaded or lacks an entry point.
class ENetLibeayException : public Exception { using Exception::Exception; };

// One pointer per entry point, nil until the library is loaded.
#define VV_DECLARE_ENTRY(name) extern decltype(&::name) f_##name;
VV_LIBEAY_ENTRIES(VV_DECLARE_ENTRY)
#undef VV_DECLARE_ENTRY

extern void* GLIBEAY_DLL_Handle;          // nullptr while not loaded
extern AnsiString GLIBEAY_DLL_Name;       // "libcrypto.so.3", found through the loader's search path
extern AnsiString GLIBEAY_DLL_FileName;   // full path of the loaded library, "*NOT LOADED*" before
extern uint32_t NET_OPENSSL_VERSION_NUMBER;  // what the loaded library reports, 0 before
extern uint32_t MBSTRING_UNIV_CODE;       // multibyte string type codes of the loaded library
extern uint32_t MBSTRING_UTF8_CODE;
extern long SSL_CTRL_EXTRA_CHAIN_CERT_CODE;  // control code of the extra-chain-certificate call

constexpr TDateTime MinDateTime = -657434.0;     // first day of year 1
constexpr TDateTime MaxDateTime = 2958465.99999; // last moment of year 9999

namespace NetLIBEAY {
// Loads and binds the crypto library; true when every entry point was found. Raises
// ENetLibeayException when the library itself cannot be loaded. True at once while loaded.
bool Load();
// " name" for every entry point not bound, in load order; empty when all are bound.
AnsiString WhichFailedToLoad();
// Frees the library (pointers stay as they are until the next load).
void Unload();
}  // namespace NetLIBEAY

// Version texts of the loaded library.
AnsiString OpenSslVersion();
AnsiString OpenSslCompilerFlags();
AnsiString OpenSslBuiltOn();
AnsiString OpenSslPlatForm();
AnsiString OpenSslDir();

// A BIO's retry flags (the macros of the same names without f_).
int f_BIO_get_flags(const BIO* b);
bool f_BIO_should_read(const BIO* b);
bool f_BIO_should_write(const BIO* b);
bool f_BIO_should_io_special(const BIO* b);
bool f_BIO_should_retry(const BIO* b);
int f_BIO_retry_type(const BIO* b);

// The certificate's validity start and end times; nullptr for a nil certificate.
const ASN1_TIME* f_Net_X509_get_notBefore(const X509* cert);
const ASN1_TIME* f_Net_X509_get_notAfter(const X509* cert);

// The text of an ASN.1 string (UTF-8); empty for nil or empty strings.
AnsiString Asn1ToString(const ASN1_STRING* s);
// An ASN.1 UTCTime or GeneralizedTime as universal time; false (DT = MinDateTime) when it
// cannot be read. The second form takes the string's type and bytes.
bool Asn1ToUTDateTime(const ASN1_STRING* s, TDateTime& dt);
bool Asn1ToUTDateTime(int type, const AnsiString& data, TDateTime& dt);
