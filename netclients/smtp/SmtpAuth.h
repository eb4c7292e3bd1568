// The SMTP login's SASL pieces: offered mechanisms, the choice among them, PLAIN, LOGIN and CRAM-MD5.
#pragma once

#include "netclients/smtp/SmtpTypes.h"

#include <array>

// Adds the mechanisms that one EHLO reply line offers ("250-AUTH LOGIN PLAIN", "250-AUTH=LOGIN")
// to List, each once and upper-cased; other lines add nothing. The list holds at most
// SmtpMaxAuthTypes names: a server that offers without end fills no more memory.
constexpr int SmtpMaxAuthTypes = 64;
void SmtpCollectAuthTypes(const AnsiString& ReplyLine, TStrings& List);
// The strongest offered mechanism (NTLM, CRAM-MD5, LOGIN, PLAIN); CRAM-MD5 when none is offered.
TSmtpAuthType SmtpAutoSelectAuth(const TStrings& Offered);
// The PLAIN token: an empty authorization identity, NUL, the user, NUL, the password.
AnsiString SmtpPlainToken(const AnsiString& User, const AnsiString& Password);
// HMAC-MD5 (RFC 2104): a key longer than 64 bytes is hashed first.
std::array<unsigned char, 16> HmacMD5(const AnsiString& Key, const AnsiString& Data);
// The CRAM-MD5 answer (not yet Base64): the user, a space and the keyed digest of the challenge as 32
// lower-case hexadecimal digits.
AnsiString SmtpCramMD5Answer(const AnsiString& User, const AnsiString& Password, const AnsiString& Challenge);
