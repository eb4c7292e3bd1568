// Certificates: the SSL helper base component, one X.509 certificate with its key, and owning lists.
#pragma once

#include "net/NetLogger.h"
#include "net/NetSSLEAY.h"
#include "platform/Classes.h"

#include <memory>
#include <vector>

class EX509Exception : public Exception { using Exception::Exception; };

// The common base of the SSL helper components: one library use count, the last OpenSSL error
// and a link to a debug logger.
class TSslBaseComponent : public TComponent {
public:
  explicit TSslBaseComponent(TComponent* Owner);
  ~TSslBaseComponent() override;

  unsigned long LastSslError() const { return FLastSslError; }
  TNetLogger* NetLogger() const { return FNetLogger; }
  virtual void SetNetLogger(TNetLogger* Logger);
  virtual void DebugLog(TLogOption Option, const AnsiString& Msg);
  virtual bool CheckLogOptions(TLogOption Option);
  // Raises E with the queued OpenSSL errors (all of them with Dump), after CustomMsg when given.
  template <class E>
  [[noreturn]] void RaiseLastOpenSslError(bool Dump, const AnsiString& CustomMsg) {
    throw E(LastOpenSslErrorText(Dump, CustomMsg));
  }

  void InitializeSsl();
  void FinalizeSsl();

protected:
  AnsiString LastOpenSslErrorText(bool Dump, const AnsiString& CustomMsg);
  unsigned long FLastSslError = 0;
  TNetLogger* FNetLogger = nullptr;
  bool FSslInitialized = false;
};

enum TBioOpenMethode { bomRead, bomWrite };

struct TExtension {
  bool Critical = false;
  AnsiString ShortName;
  AnsiString Value;
};

// One X.509 certificate (a private copy) and optionally its private key, with the verification
// results a TLS handshake recorded for it.
class TX509Base : public TSslBaseComponent {
public:
  explicit TX509Base(TComponent* Owner, X509* X509 = nullptr);
  ~TX509Base() override;

  X509* GetX509() const { return FX509; }
  void SetX509(X509* Value);
  EVP_PKEY* PrivateKey() const { return FPrivateKey; }
  void SetPrivateKey(EVP_PKEY* Key);
  void FreeAndNilX509();

  AnsiString SubjectOneLine();
  AnsiString IssuerOneLine();
  AnsiString SubjectCName();
  AnsiString IssuerCName();
  virtual long GetSerialNum();
  long SerialNum() { return GetSerialNum(); }
  // A new reference to the public key (the caller frees it with f_EVP_PKEY_free); nil without one.
  EVP_PKEY* PublicKey();
  int ExtensionCount();
  // The 20 bytes of the certificate's SHA-1 digest (empty without a certificate).
  AnsiString Sha1Hash() const { return FSha1Hash; }
  AnsiString Sha1Hex() const;
  TDateTime ValidNotBefore();
  TDateTime ValidNotAfter();
  bool HasExpired();
  int VerifyResult() const { return FVerifyResult; }
  void SetVerifyResult(int v) { FVerifyResult = v; }
  int FirstVerifyResult() const { return FFirstVerifyResult; }
  void SetFirstVerifyResult(int v) { FFirstVerifyResult = v; }
  int VerifyDepth() const { return FVerifyDepth; }
  void SetVerifyDepth(int v) { FVerifyDepth = v; }
  AnsiString VerifyErrorMsg();
  AnsiString FirstVerifyErrorMsg();
  AnsiString RawText();
  virtual TExtension GetSubjectAltName();
  TExtension SubjectAltName() { return GetSubjectAltName(); }

  int ExtByName(const AnsiString& Name);
  virtual TExtension GetExtension(int Index);
  AnsiString UnknownExtDataToStr(X509_EXTENSION* Ext);
  // Whether one of the certificate's names (common names, then DNS and IP alternative names)
  // matches the host. A "*" stands for one label: it never spans a dot.
  virtual bool PostConnectionCheck(const AnsiString& HostOrIp);

  void LoadFromPemFile(const AnsiString& FileName, bool IncludePrivateKey = false, const AnsiString& Password = "");
  // Writes the certificate (after the key when asked) through a temporary file and a rename; a
  // file that holds a key is readable by its owner only.
  void SaveToPemFile(const AnsiString& FileName, bool IncludePrivateKey = false, const AnsiString& Password = "");
  void PrivateKeyLoadFromPemFile(const AnsiString& FileName, const AnsiString& Password = "");
  // Writes the key as PKCS#8, encrypted when a password is given, readable by its owner only.
  void PrivateKeySaveToPemFile(const AnsiString& FileName, const AnsiString& Password = "");
  // Reads a certificate from memory: PEM text or DER bytes. False when none can be read.
  bool LoadFromMemory(const void* Data, int Len);
  BIO* OpenFileBio(const AnsiString& FileName, TBioOpenMethode Methode);

  virtual void AssignDefaults();

protected:
  X509* FX509 = nullptr;
  EVP_PKEY* FPrivateKey = nullptr;
  int FVerifyResult = 50;
  AnsiString FSha1Hash;
  int FVerifyDepth = 0;
  int FFirstVerifyResult = 50;

private:
  AnsiString NameOneLine(X509_NAME* Name);
  AnsiString NameEntries(X509_NAME* Name, int Nid);
  void WriteFileSafely(const AnsiString& FileName, const std::string& Data, bool Private);
};

// The SHA-1 digest of a certificate as 20 raw bytes; empty for nil.
AnsiString X509Sha1Hash(X509* Cert);
// A host name matched against a certificate name pattern ("*" within one label, "?", [set]),
// ignoring letter case.
bool HostMaskMatches(const AnsiString& Mask, const AnsiString& Host);

using TX509Class = std::function<TX509Base*(TComponent* Owner, X509* Cert)>;

// An owning list of certificate objects, looked up by SHA-1 digest.
class TX509List : public TObject {
public:
  explicit TX509List(TComponent* Owner);
  ~TX509List() override;
  TX509Base* Add(X509* Cert);
  void Clear();
  void Delete(int Index);
  int Count() const { return static_cast<int>(FList.size()); }
  TX509Base* Items(int Index) const;
  void SetItems(int Index, TX509Base* Value);
  int IndexOf(const TX509Base* Cert) const;
  TX509Base* GetByHash(const AnsiString& Sha1Hash) const;
  TX509Base* GetByPX509(X509* Cert) const;
  int LastVerifyResult() const { return FLastVerifyResult; }
  void SetLastVerifyResult(int v) { FLastVerifyResult = v; }
  // Makes the certificate objects this list creates (TX509Base by default).
  TX509Class X509Class;

private:
  std::vector<std::unique_ptr<TX509Base>> FList;
  TComponent* FOwner;
  int FLastVerifyResult = 0;
};
