// Certificates: fields, extensions, host names, PEM files and the owning certificate list.
#include "net/ssl/SslCertificate.h"

#include "platform/FileWrite.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <arpa/inet.h>
#include <sys/stat.h>

// ---- TSslBaseComponent ----

TSslBaseComponent::TSslBaseComponent(TComponent* Owner) : TComponent(Owner) {}

// This runs after the destructors of derived classes, so a TX509Base has already freed its
// certificate and key while the library was still loaded.
TSslBaseComponent::~TSslBaseComponent() {
  FinalizeSsl();
  if (FNetLogger) FNetLogger->RemoveFreeNotification(this);
}

void TSslBaseComponent::InitializeSsl() {
  // FSslInitialized makes each component hold at most one use of the library however often this is
  // called; if LoadSsl throws, the flag stays false and a later call tries again.
  if (FSslInitialized) return;
  LoadSsl();
  FSslInitialized = true;
}

void TSslBaseComponent::FinalizeSsl() {
  if (!FSslInitialized) return;
  UnloadSsl();
  FSslInitialized = false;
}

void TSslBaseComponent::SetNetLogger(TNetLogger* Logger) {
  if (FNetLogger == Logger) return;
  if (FNetLogger) FNetLogger->RemoveFreeNotification(this);
  FNetLogger = Logger;
  if (FNetLogger)
    FNetLogger->FreeNotification(this, [this](TNetLogger* l) {
      // Cleared only if the freed logger is still the one this component holds.
      if (l == FNetLogger) FNetLogger = nullptr;
    });
}

bool TSslBaseComponent::CheckLogOptions(TLogOption Option) {
  return FNetLogger && FNetLogger->LogOptions().Contains(Option);
}

void TSslBaseComponent::DebugLog(TLogOption Option, const AnsiString& Msg) {
  if (FNetLogger) FNetLogger->DoDebugLog(this, Option, Msg);
}

AnsiString TSslBaseComponent::LastOpenSslErrorText(bool Dump, const AnsiString& CustomMsg) {
  // Peeked before LastOpenSslErrMsg runs, because that pops the errors it reports; both calls are
  // skipped when the entry points are not bound.
  FLastSslError = f_ERR_peek_error ? f_ERR_peek_error() : 0;
  AnsiString err = f_ERR_get_error ? LastOpenSslErrMsg(Dump) : AnsiString();
  // With CustomMsg "Bad file" and error text E the result is "\r\nBad file\r\nE\r\n".
  if (CustomMsg.IsEmpty()) return "\r\n" + err + "\r\n";
  return "\r\n" + CustomMsg + "\r\n" + err + "\r\n";
}

// ---- helpers ----

AnsiString X509Sha1Hash(X509* Cert) {
  if (!Cert) return AnsiString();
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // On success len is the digest size, 20 bytes for SHA-1; the bytes are kept raw, not as text.
  if (f_X509_digest(Cert, f_EVP_sha1(), md, &len) != 1) return AnsiString();
  return AnsiString(reinterpret_cast<const char*>(md), len);
}

static char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Matches m[mi..] against h[hi..]; "*" and "?" never take a dot. Depth is the number of stars
// before mi. Failed marks, for each star (by that number) and each place in the host, a rest of
// the mask that is known not to match there: a name made of many stars then costs star count
// times host length tries, not a number that grows with a power of the star count (a
// certificate's name could keep the caller busy for hours).
static bool MaskFrom(const std::string& m, size_t mi, const std::string& h, size_t hi, int depth,
                     std::vector<char>& Failed) {
  // Depth is checked before any indexing, so the largest index used, 64 * (n + 1) + n for a host
  // of n characters, is the last entry of HostMaskMatches' table.
  if (depth > 64) return false;
  while (mi < m.size()) {
    char c = m[mi];
    if (c == '*') {
      for (size_t k = hi;; ++k) {
        // Row depth, column k: the star at a given depth is always at the same mask position, so a
        // mark holds for every path that reaches it.
        char& failed = Failed[static_cast<size_t>(depth) * (h.size() + 1) + k];
        if (!failed) {
          if (MaskFrom(m, mi + 1, h, k, depth + 1, Failed)) return true;
          failed = 1;
        }
        // The star may take the host up to a dot or its end but never the dot itself, so a failed
        // try there ends this star's tries.
        if (k >= h.size() || h[k] == '.') return false;
      }
    }
    // Every mask character other than a star needs one host character.
    if (hi >= h.size()) return false;
    if (c == '?') {
      if (h[hi] == '.') return false;
    } else if (c == '[') {
      size_t end = m.find(']', mi + 1);
      // A set with no closing bracket matches nothing.
      if (end == std::string::npos) return false;
      // A leading "!" negates the set, so "[!x]" takes any one character but x.
      bool neg = end > mi + 1 && m[mi + 1] == '!';
      bool in = false;
      for (size_t k = mi + 1 + (neg ? 1 : 0); k < end; ++k) {
        // "a-c" is a range compared ignoring case; a "-" with no character on one side is matched
        // as itself.
        if (k + 2 < end && m[k + 1] == '-') {
          if (Lower(h[hi]) >= Lower(m[k]) && Lower(h[hi]) <= Lower(m[k + 2])) in = true;
          k += 2;
        } else if (Lower(m[k]) == Lower(h[hi])) {
          in = true;
        }
      }
      // in == neg rejects a character outside a plain set or inside a negated one.
      if (in == neg) return false;
      // mi moves to the closing bracket; the increment below then steps past it.
      mi = end;
    } else if (Lower(c) != Lower(h[hi])) {
      return false;
    }
    ++mi;
    ++hi;
  }
  // The whole mask is used; the match holds only if the whole host was used too.
  return hi == h.size();
}

bool HostMaskMatches(const AnsiString& Mask, const AnsiString& Host) {
  if (Mask.IsEmpty() || Host.IsEmpty()) return false;
  // 65 rows cover depths 0 to 64, each with one place per host position plus the end.
  std::vector<char> failed(65 * (Host.str().size() + 1), 0);
  return MaskFrom(Mask.str(), 0, Host.str(), 0, 0, failed);
}

// The bytes a memory BIO holds.
static AnsiString BioText(BIO* b) {
  char* p = nullptr;
  // For a memory BIO this gives a pointer to its data and the byte count; the data has no closing
  // zero, so the count sets the length.
  long n = f_BIO_ctrl(b, BIO_CTRL_INFO, 0, &p);
  return (p && n > 0) ? AnsiString(p, static_cast<size_t>(n)) : AnsiString();
}

static AnsiString ObjectName(ASN1_OBJECT* obj) {
  int nid = f_OBJ_obj2nid(obj);
  // A known object gives its short name; an unknown one (nid 0) is written out by i2a_ASN1_OBJECT
  // as its dotted numbers.
  if (nid != 0) {
    const char* sn = f_OBJ_nid2sn(nid);
    return sn ? AnsiString(sn) : AnsiString();
  }
  BIO* b = f_BIO_new(f_BIO_s_mem());
  if (!b) return AnsiString();
  f_i2a_ASN1_OBJECT(b, obj);
  AnsiString s = BioText(b);
  f_BIO_free(b);
  return s;
}

// ---- TX509Base ----

TX509Base::TX509Base(TComponent* Owner, X509* Cert) : TSslBaseComponent(Owner) {
  // From a constructor this virtual call reaches TX509Base's own AssignDefaults, never a derived
  // override.
  AssignDefaults();
  if (Cert) {
    InitializeSsl();
    // A certificate is not changed once made: the object shares it rather than copying it (a copy
    // re-encodes and re-parses the whole certificate, a large part of a handshake's cost).
    f_X509_up_ref(Cert);
    FX509 = Cert;
    // The digest is taken here and again whenever the certificate changes, so Sha1Hash and the
    // list lookups never recompute it.
    FSha1Hash = X509Sha1Hash(FX509);
  }
}

TX509Base::~TX509Base() {
  // Each pointer holds one reference taken by this object, dropped here once.
  if (FX509) f_X509_free(FX509);
  if (FPrivateKey) f_EVP_PKEY_free(FPrivateKey);
  FX509 = nullptr;
  FPrivateKey = nullptr;
}

void TX509Base::AssignDefaults() {
  FVerifyDepth = 0;
  // The verify fields return to the same starting values as their initialisers, so a new
  // certificate keeps no result from an earlier handshake.
  FVerifyResult = 50;
  FFirstVerifyResult = 50;
}

void TX509Base::SetX509(X509* Value) {
  InitializeSsl();
  if (Value) f_X509_up_ref(Value);  // first, so that setting the same certificate again keeps it
  if (FX509) f_X509_free(FX509);
  FX509 = Value;
  FSha1Hash = Value ? X509Sha1Hash(Value) : AnsiString();
  // This runs after every change, including clearing to nil.
  AssignDefaults();
}

void TX509Base::SetPrivateKey(EVP_PKEY* Key) {
  InitializeSsl();
  if (FPrivateKey) f_EVP_PKEY_free(FPrivateKey);
  FPrivateKey = nullptr;
  if (Key) {
    std::lock_guard<std::recursive_mutex> lk(SslCritSect);
    f_EVP_PKEY_up_ref(Key);
    FPrivateKey = Key;
  }
}

void TX509Base::FreeAndNilX509() {
  if (FX509) f_X509_free(FX509);
  FX509 = nullptr;
  FSha1Hash = AnsiString();
}

AnsiString TX509Base::NameOneLine(X509_NAME* Name) {
  if (!Name) return AnsiString();
  char buf[512] = {};
  // X509_NAME_oneline writes at most 512 bytes including the closing zero, so a longer name is cut
  // short.
  f_X509_NAME_oneline(Name, buf, sizeof buf);
  return AnsiString(buf);
}

AnsiString TX509Base::NameEntries(X509_NAME* Name, int Nid) {
  if (!Name) return AnsiString();
  AnsiString out;
  int i = -1;
  // get_index_by_NID returns the next entry with this nid after position i, starting from -1, and
  // a negative number when none is left; several common names come out one per line, and trailing
  // line breaks are trimmed after the loop.
  while ((i = f_X509_NAME_get_index_by_NID(Name, Nid, i)) >= 0) {
    X509_NAME_ENTRY* e = f_X509_NAME_get_entry(Name, i);
    if (!e) continue;
    if (!out.IsEmpty()) out += "\r\n";
    out += Asn1ToString(f_X509_NAME_ENTRY_get_data(e));
  }
  while (!out.IsEmpty() && (out[out.Length()] == '\r' || out[out.Length()] == '\n')) out.SetLength(out.Length() - 1);
  return out;
}

AnsiString TX509Base::SubjectOneLine() { return FX509 ? NameOneLine(f_X509_get_subject_name(FX509)) : AnsiString(); }
AnsiString TX509Base::IssuerOneLine() { return FX509 ? NameOneLine(f_X509_get_issuer_name(FX509)) : AnsiString(); }
AnsiString TX509Base::SubjectCName() {
  return FX509 ? NameEntries(f_X509_get_subject_name(FX509), NID_commonName) : AnsiString();
}
AnsiString TX509Base::IssuerCName() {
  return FX509 ? NameEntries(f_X509_get_issuer_name(FX509), NID_commonName) : AnsiString();
}

long TX509Base::GetSerialNum() {
  if (!FX509) return -1;
  return f_ASN1_INTEGER_get(f_X509_get_serialNumber(FX509));
}

EVP_PKEY* TX509Base::PublicKey() { return FX509 ? f_X509_get_pubkey(FX509) : nullptr; }

int TX509Base::ExtensionCount() { return FX509 ? f_X509_get_ext_count(FX509) : 0; }

AnsiString TX509Base::Sha1Hex() const {
  AnsiString s;
  // AnsiString indexes from 1; each byte becomes two hex digits, so 20 digest bytes give 40
  // characters.
  for (int i = 1; i <= FSha1Hash.Length(); ++i) s += IntToHex(static_cast<unsigned char>(FSha1Hash[i]), 2);
  return s;
}

// A validity time that cannot be read (an impossible date in a malformed certificate raises the
// date conversion's error) gives the default that makes the certificate count as expired.
static TDateTime ValidityTime(const ASN1_TIME* t, TDateTime fallback) {
  TDateTime dt = fallback;
  try {
    // A null time, a conversion that reports failure and a conversion that throws all give the
    // fallback.
    if (!t || !Asn1ToUTDateTime(t, dt)) return fallback;
  } catch (Exception&) {
    return fallback;
  }
  return dt;
}

TDateTime TX509Base::ValidNotBefore() {
  // An unreadable start gives MaxDateTime, which lies after any present time.
  return FX509 ? ValidityTime(f_Net_X509_get_notBefore(FX509), MaxDateTime) : MaxDateTime;
}

TDateTime TX509Base::ValidNotAfter() {
  // An unreadable end gives MinDateTime, which lies before any present time.
  return FX509 ? ValidityTime(f_Net_X509_get_notAfter(FX509), MinDateTime) : MinDateTime;
}

// Compares the exact time of day, not whole days: a certificate is valid from its first second
// to its last.
bool TX509Base::HasExpired() {
  // Whole seconds on both sides, so that the rounding of date-time values never moves a boundary.
  auto secs = [](TDateTime dt) { return std::llround((dt - EncodeDate(1970, 1, 1)) * 86400.0); };
  long long now = static_cast<long long>(std::time(nullptr));
  // Expired strictly after the last second or before the first: with notAfter at 1000 seconds past
  // the epoch, now 1000 is still valid and 1001 has expired.
  return now > secs(ValidNotAfter()) || now < secs(ValidNotBefore());
}

static AnsiString VerifyText(int result) {
  const char* s = f_X509_verify_cert_error_string ? f_X509_verify_cert_error_string(result) : nullptr;
  return s ? AnsiString(s) : AnsiString();
}

AnsiString TX509Base::VerifyErrorMsg() { return FX509 ? VerifyText(FVerifyResult) : AnsiString(); }
AnsiString TX509Base::FirstVerifyErrorMsg() { return FX509 ? VerifyText(FFirstVerifyResult) : AnsiString(); }

AnsiString TX509Base::RawText() {
  if (!FX509) return AnsiString();
  BIO* b = f_BIO_new(f_BIO_s_mem());
  if (!b) return AnsiString();
  f_X509_print(b, FX509);
  AnsiString s = BioText(b);
  f_BIO_free(b);
  size_t z = s.str().find('\0');
  // X509_print's text is cut at its first zero byte, if any.
  if (z != std::string::npos) s.SetLength(static_cast<int>(z));
  return s;
}

int TX509Base::ExtByName(const AnsiString& Name) {
  if (!FX509) return -1;
  // Both sides are cut to 255 characters and compared ignoring case; the first matching extension
  // index wins.
  AnsiString want = Name.SubString(1, 255);
  int n = f_X509_get_ext_count(FX509);
  for (int i = 0; i < n; ++i) {
    X509_EXTENSION* ext = f_X509_get_ext(FX509, i);
    if (!ext) continue;
    if (SameText(ObjectName(f_X509_EXTENSION_get_object(ext)).SubString(1, 255), want)) return i;
  }
  return -1;
}

TExtension TX509Base::GetSubjectAltName() {
  int i = ExtByName("subjectAltName");
  return i < 0 ? TExtension{} : GetExtension(i);
}

AnsiString TX509Base::UnknownExtDataToStr(X509_EXTENSION* Ext) {
  return Ext ? Asn1ToString(f_X509_EXTENSION_get_data(Ext)) : AnsiString();
}

TExtension TX509Base::GetExtension(int Index) {
  // This also throws when no certificate is held, since ExtensionCount is then 0.
  if (Index < 0 || Index >= ExtensionCount()) throw EX509Exception("Extension index out of bounds");
  X509_EXTENSION* ext = f_X509_get_ext(FX509, Index);
  if (!ext) throw EX509Exception("Extension not assigned");
  TExtension r;
  r.Critical = f_X509_EXTENSION_get_critical(ext) > 0;
  r.ShortName = ObjectName(f_X509_EXTENSION_get_object(ext));
  const X509V3_EXT_METHOD* meth = f_X509V3_EXT_get(ext);
  // An extension OpenSSL has no handler for is shown as its raw data.
  if (!meth) {
    r.Value = UnknownExtDataToStr(ext);
    return r;
  }
  ASN1_OCTET_STRING* data = f_X509_EXTENSION_get_data(ext);
  const unsigned char* p = f_ASN1_STRING_get0_data(data);
  long len = f_ASN1_STRING_length(data);
  void* decoded = nullptr;
  // A handler with an ASN1 item is decoded through it; one without uses its own d2i.
  const ASN1_ITEM* item = meth->it ? ASN1_ITEM_ptr(meth->it) : nullptr;
  if (item)
    decoded = f_ASN1_item_d2i(nullptr, &p, len, item);
  else if (meth->d2i)
    decoded = meth->d2i(nullptr, &p, len);
  // Data that cannot be decoded also falls back to the raw form.
  if (!decoded) {
    r.Value = UnknownExtDataToStr(ext);
    return r;
  }
  // The decoded value is freed by the same route that made it, on every return below.
  TScopeExit freeDecoded([&] {
    if (item)
      f_ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), item);
    else if (meth->ext_free)
      meth->ext_free(decoded);
  });
  if (meth->i2s) {
    // i2s gives one string, allocated by OpenSSL and freed here once copied.
    char* s = meth->i2s(const_cast<X509V3_EXT_METHOD*>(meth), decoded);
    if (s) {
      r.Value = s;
      f_CRYPTO_free(s, __FILE__, __LINE__);
    }
  } else if (meth->i2v) {
    // i2v gives name and value pairs, joined one per line; the "=" appears only when both sides
    // are non-empty, so the pair "DNS", "a.example" gives "DNS=a.example".
    STACK_OF(CONF_VALUE)* vals = meth->i2v(const_cast<X509V3_EXT_METHOD*>(meth), decoded, nullptr);
    if (vals) {
      int n = f_OPENSSL_sk_num(reinterpret_cast<OPENSSL_STACK*>(vals));
      for (int i = 0; i < n; ++i) {
        auto* v = static_cast<CONF_VALUE*>(f_OPENSSL_sk_value(reinterpret_cast<OPENSSL_STACK*>(vals), i));
        AnsiString name = v->name ? v->name : "", value = v->value ? v->value : "";
        if (i > 0) r.Value += "\r\n";
        r.Value += name;
        if (!name.IsEmpty() && !value.IsEmpty()) r.Value += "=";
        r.Value += value;
      }
      f_OPENSSL_sk_pop_free(reinterpret_cast<OPENSSL_STACK*>(vals),
                            reinterpret_cast<OPENSSL_sk_freefunc>(f_X509V3_conf_free));
    }
  } else if (meth->i2r) {
    BIO* b = f_BIO_new(f_BIO_s_mem());
    if (b) {
      meth->i2r(const_cast<X509V3_EXT_METHOD*>(meth), decoded, b, 0);
      AnsiString s = BioText(b);
      f_BIO_free(b);
      while (!s.IsEmpty() && s[s.Length()] == '\n') s.SetLength(s.Length() - 1);
      // CRLF is first turned into LF so that the second replace makes every line end exactly one
      // CRLF, never CR CR LF.
      r.Value = StringReplaceAll(StringReplaceAll(s, "\r\n", "\n"), "\n", "\r\n");
    }
  }
  return r;
}

// The 4 or 16 bytes of an address written as text; empty when the text is no address.
static std::string AddressBytes(const AnsiString& Text) {
  unsigned char buf[16];
  // inet_pton returns 1 only for a whole valid address, so "1.2.3" or a host name gives an empty
  // result.
  if (inet_pton(AF_INET, Text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 4);
  if (inet_pton(AF_INET6, Text.c_str(), buf) == 1) return std::string(reinterpret_cast<char*>(buf), 16);
  return std::string();
}

// One name of the certificate against the host. A name holding a control character or a zero
// byte names no host (a line break in it must not make a second name). An address is matched only
// by a name that is the same address, however written: no wildcard stands for part of an address.
static bool NameMatches(const AnsiString& Name, const AnsiString& Host, const std::string& HostAddress) {
  for (unsigned char c : Name.str())
    if (c < 0x20 || c == 0x7f) return false;
  // Once the host is an address, a name counts only when it parses to the same bytes.
  if (!HostAddress.empty()) return AddressBytes(Name) == HostAddress;
  // Wildcards stand only within the first label of a name with at least two labels after it
  // ("*.example.com"); any other name ("*", "*.com", "www.*.com") matches only itself.
  const std::string& n = Name.str();
  size_t dot = n.find('.');
  if (dot == std::string::npos || n.find('.', dot + 1) == std::string::npos ||
      n.find_first_of("*?[", dot) != std::string::npos)
    return SameText(Name, Host);
  return HostMaskMatches(Name, Host);
}

bool TX509Base::PostConnectionCheck(const AnsiString& HostOrIp) {
  if (!FX509 || HostOrIp.IsEmpty()) return false;
  // Each name is taken on its own from the certificate, never from the lines of a text made of them.
  const std::string address = AddressBytes(HostOrIp);
  // Common names are tried first; a match there returns before the alternative names are read.
  X509_NAME* subject = f_X509_get_subject_name(FX509);
  for (int i = -1; subject && (i = f_X509_NAME_get_index_by_NID(subject, NID_commonName, i)) >= 0;) {
    X509_NAME_ENTRY* e = f_X509_NAME_get_entry(subject, i);
    if (e && NameMatches(Asn1ToString(f_X509_NAME_ENTRY_get_data(e)), HostOrIp, address)) return true;
  }
  int index = ExtByName("subjectAltName");
  X509_EXTENSION* ext = index < 0 ? nullptr : f_X509_get_ext(FX509, index);
  const X509V3_EXT_METHOD* meth = ext ? f_X509V3_EXT_get(ext) : nullptr;
  // Without a subjectAltName extension, or a handler with an ASN1 item for it, no alternative name
  // can match.
  if (!meth || !meth->it) return false;
  ASN1_OCTET_STRING* data = f_X509_EXTENSION_get_data(ext);
  const unsigned char* p = f_ASN1_STRING_get0_data(data);
  const ASN1_ITEM* item = ASN1_ITEM_ptr(meth->it);
  // The decoded value is a stack of GENERAL_NAME entries, freed by the scope guard on every
  // return.
  auto* names = reinterpret_cast<OPENSSL_STACK*>(f_ASN1_item_d2i(nullptr, &p, f_ASN1_STRING_length(data), item));
  if (!names) return false;
  TScopeExit freeNames([names, item] { f_ASN1_item_free(reinterpret_cast<ASN1_VALUE*>(names), item); });
  for (int i = 0; i < f_OPENSSL_sk_num(names); ++i) {
    auto* gen = static_cast<GENERAL_NAME*>(f_OPENSSL_sk_value(names, i));
    if (!gen) continue;
    // Only DNS and IP entries are checked; other kinds are skipped.
    if (gen->type == GEN_DNS) {
      const unsigned char* name = f_ASN1_STRING_get0_data(gen->d.dNSName);
      int len = f_ASN1_STRING_length(gen->d.dNSName);
      if (name && len > 0 &&
          NameMatches(AnsiString(reinterpret_cast<const char*>(name), static_cast<size_t>(len)), HostOrIp, address))
        return true;
    } else if (gen->type == GEN_IPADD && !address.empty()) {
      // An IP entry is compared byte for byte with the host's 4 or 16 bytes, and only when the
      // host is an address.
      const unsigned char* ip = f_ASN1_STRING_get0_data(gen->d.iPAddress);
      int len = f_ASN1_STRING_length(gen->d.iPAddress);
      if (ip && len > 0 && std::string(reinterpret_cast<const char*>(ip), static_cast<size_t>(len)) == address) return true;
    }
  }
  return false;
}

BIO* TX509Base::OpenFileBio(const AnsiString& FileName, TBioOpenMethode Methode) {
  if (FileName.IsEmpty()) throw EX509Exception("File name not specified");
  // Only reading requires the file to exist; "w+" creates or empties it.
  if (Methode == bomRead && !FileExists(FileName)) throw EX509Exception("File not found \"" + FileName + "\"");
  InitializeSsl();
  // Reading never needs write access to the file.
  BIO* b = f_BIO_new_file(FileName.c_str(), Methode == bomRead ? "r" : "w+");
  if (!b) RaiseLastOpenSslError<EX509Exception>(true, "Error on opening file \"" + FileName + "\"");
  return b;
}

void TX509Base::LoadFromPemFile(const AnsiString& FileName, bool IncludePrivateKey, const AnsiString& Password) {
  InitializeSsl();
  BIO* b = OpenFileBio(FileName, bomRead);
  TScopeExit freeBio([b] { f_BIO_free(b); });
  // With no callback given, OpenSSL reads this pointer as the pass phrase for an encrypted PEM
  // block.
  void* pass = const_cast<char*>(Password.c_str());
  X509* cert = f_PEM_read_bio_X509(b, nullptr, nullptr, pass);
  if (!cert) RaiseLastOpenSslError<EX509Exception>(true, "Error reading certificate file \"" + FileName + "\"");
  TScopeExit freeCert([cert] { f_X509_free(cert); });
  if (!IncludePrivateKey) {
    // A certificate loaded alone is still checked against the key already held, so the pair never
    // disagrees.
    if (FPrivateKey && f_X509_check_private_key(cert, FPrivateKey) <= 0)
      throw EX509Exception("Certificate and private key do not match");
    SetX509(cert);
    return;
  }
  // The file is read again from its start, so the key is found whether it comes before or after
  // the certificate; SaveToPemFile writes the key first.
  f_BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr);
  EVP_PKEY* key = f_PEM_read_bio_PrivateKey(b, nullptr, nullptr, pass);
  if (!key) RaiseLastOpenSslError<EX509Exception>(true, "Error reading private key file \"" + FileName + "\"");
  TScopeExit freeKey([key] { f_EVP_PKEY_free(key); });
  if (f_X509_check_private_key(cert, key) <= 0) {
    // The mismatch's queued errors are dropped so that a later error report does not show them.
    f_ERR_clear_error();
    throw EX509Exception("Certificate and private key do not match");
  }
  // SetX509 and SetPrivateKey take their own references, so the local ones freed on return leave
  // each object with exactly one.
  SetX509(cert);
  SetPrivateKey(key);
}

void TX509Base::PrivateKeyLoadFromPemFile(const AnsiString& FileName, const AnsiString& Password) {
  InitializeSsl();
  BIO* b = OpenFileBio(FileName, bomRead);
  TScopeExit freeBio([b] { f_BIO_free(b); });
  EVP_PKEY* key = f_PEM_read_bio_PrivateKey(b, nullptr, nullptr, const_cast<char*>(Password.c_str()));
  if (!key) RaiseLastOpenSslError<EX509Exception>(true, "Error reading private key file \"" + FileName + "\"");
  TScopeExit freeKey([key] { f_EVP_PKEY_free(key); });
  // Without a certificate any key is accepted.
  if (FX509 && f_X509_check_private_key(FX509, key) <= 0) {
    f_ERR_clear_error();
    throw EX509Exception("Certificate and private key do not match");
  }
  SetPrivateKey(key);
}

// The file appears whole or not at all: written to a new file of its own beside the final name
// (never one that was there already, nor where a link there points), then renamed.
void TX509Base::WriteFileSafely(const AnsiString& FileName, const std::string& Data, bool Private) {
  // A file holding a key is made with mode 0600, read and write for its owner only.
  switch (WriteThroughTempFile(FileName.str(), Data, Private ? 0600 : -1, true)) {
    case TempWrite::Done: return;
    case TempWrite::NoTempFile:
      throw EX509Exception("Error on opening file \"" + FileName + "\": " + SysErrorMessage(errno));
    case TempWrite::Failed:
      throw EX509Exception("Error writing file \"" + FileName + "\": " + SysErrorMessage(errno));
  }
}

static bool WriteKey(BIO* b, EVP_PKEY* key, const AnsiString& Password) {
  // With no password the key is written unencrypted.
  if (Password.IsEmpty()) return f_PEM_write_bio_PKCS8PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  return f_PEM_write_bio_PKCS8PrivateKey(b, key, f_EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                         const_cast<char*>(Password.c_str())) == 1;
}

void TX509Base::SaveToPemFile(const AnsiString& FileName, bool IncludePrivateKey, const AnsiString& Password) {
  if (!FX509) throw EX509Exception("X509 not assigned");
  if (IncludePrivateKey && !FPrivateKey) throw EX509Exception("Private key not assigned");
  if (FileName.IsEmpty()) throw EX509Exception("File name not specified");
  InitializeSsl();
  BIO* b = f_BIO_new(f_BIO_s_mem());
  if (!b) RaiseLastOpenSslError<EX509Exception>(true, "Error writing certificate to file");
  TScopeExit freeBio([b] { f_BIO_free(b); });
  // The key, when asked for, goes before the certificate into one memory buffer, and the whole
  // text then reaches the file in one write.
  if (IncludePrivateKey && !WriteKey(b, FPrivateKey, Password))
    RaiseLastOpenSslError<EX509Exception>(true, "Error writing private key to file");
  if (f_PEM_write_bio_X509(b, FX509) != 1) RaiseLastOpenSslError<EX509Exception>(true, "Error writing certificate to file");
  WriteFileSafely(FileName, BioText(b).str(), IncludePrivateKey);
}

void TX509Base::PrivateKeySaveToPemFile(const AnsiString& FileName, const AnsiString& Password) {
  if (!FPrivateKey) throw EX509Exception("Private key not assigned");
  if (FileName.IsEmpty()) throw EX509Exception("File name not specified");
  InitializeSsl();
  BIO* b = f_BIO_new(f_BIO_s_mem());
  if (!b) RaiseLastOpenSslError<EX509Exception>(true, "Error writing private key to file");
  TScopeExit freeBio([b] { f_BIO_free(b); });
  if (!WriteKey(b, FPrivateKey, Password)) RaiseLastOpenSslError<EX509Exception>(true, "Error writing private key to file");
  WriteFileSafely(FileName, BioText(b).str(), true);
}

bool TX509Base::LoadFromMemory(const void* Data, int Len) {
  if (!Data || Len <= 0) return false;
  InitializeSsl();
  BIO* b = f_BIO_new_mem_buf(Data, Len);
  if (!b) return false;
  TScopeExit freeBio([b] { f_BIO_free(b); });
  X509* cert = f_PEM_read_bio_X509(b, nullptr, nullptr, const_cast<char*>(""));
  if (!cert) {
    // When the data is not PEM, the buffer is read again from its start as DER.
    f_BIO_ctrl(b, BIO_CTRL_RESET, 0, nullptr);
    cert = f_d2i_X509_bio(b, nullptr);
  }
  // Errors left by a failed attempt are cleared in either case.
  f_ERR_clear_error();
  if (!cert) return false;
  SetX509(cert);
  // SetX509 took its own reference, so the one from reading is dropped.
  f_X509_free(cert);
  return true;
}

// ---- TX509List ----

TX509List::TX509List(TComponent* Owner) : FOwner(Owner) {
  // X509Class can be replaced so that Add makes objects of a derived class.
  X509Class = [](TComponent* owner, X509* cert) { return new TX509Base(owner, cert); };
}

TX509List::~TX509List() { Clear(); }

TX509Base* TX509List::Add(X509* Cert) {
  // The list owns its objects: they are made without an owner component, which would free them too.
  FList.emplace_back(X509Class(nullptr, Cert));
  // Add always appends, also for a null certificate or one already listed, and returns the new
  // object.
  return FList.back().get();
}

void TX509List::Clear() { FList.clear(); }

void TX509List::Delete(int Index) {
  if (Index < 0 || Index >= Count()) throw ERangeError("List index out of bounds (" + IntToStr(Index) + ")");
  FList.erase(FList.begin() + Index);
}

TX509Base* TX509List::Items(int Index) const {
  if (Index < 0 || Index >= Count()) throw ERangeError("List index out of bounds (" + IntToStr(Index) + ")");
  return FList[static_cast<size_t>(Index)].get();
}

void TX509List::SetItems(int Index, TX509Base* Value) {
  if (Index < 0 || Index >= Count()) throw ERangeError("List index out of bounds (" + IntToStr(Index) + ")");
  std::unique_ptr<TX509Base>& item = FList[static_cast<size_t>(Index)];
  // Otherwise reset frees the old object and the list takes ownership of Value.
  if (item.get() == Value) return;  // the object stays: freeing it would leave a freed object listed
  item.reset(Value);
}

int TX509List::IndexOf(const TX509Base* Cert) const {
  // Matches by object identity, not by certificate content.
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == Cert) return static_cast<int>(i);
  return -1;
}

TX509Base* TX509List::GetByHash(const AnsiString& Sha1Hash) const {
  // A linear search; the first object with an equal digest wins.
  for (auto& c : FList)
    if (c->Sha1Hash() == Sha1Hash) return c.get();
  return nullptr;
}

TX509Base* TX509List::GetByPX509(X509* Cert) const {
  if (!Cert) return nullptr;
  // The lookup goes by digest, so a different X509 pointer holding the same certificate is found
  // too.
  return GetByHash(X509Sha1Hash(Cert));
}
