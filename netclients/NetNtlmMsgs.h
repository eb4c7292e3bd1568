// NTLM version-1 authentication messages (negotiate, challenge, authenticate) as Base64 texts.
#pragma once

#include "platform/AnsiString.h"

#include <array>
#include <string>

using TNtlmChallenge = std::array<unsigned char, 8>;

// What a challenge message holds. Valid is false for an empty text, a text that is not a challenge
// message, or one whose fields point outside it; the fields that do lie inside it are filled all the same.
struct TNTLM_Msg2_Info {
  bool Valid = false;
  std::u16string Target;  // target name
  std::u16string Domain;  // target information entry 2
  std::u16string Server;  // target information entry 1
  TNtlmChallenge Challenge{};
};

// The negotiate message; host and domain are sent upper-cased when given.
AnsiString NtlmGetMessage1(const AnsiString& Host, const AnsiString& Domain);
// Reads a challenge message from its Base64 text.
TNTLM_Msg2_Info NtlmGetMessage2(const AnsiString& Text);
// The authenticate message with the LM and NT responses of Password to Challenge.
AnsiString NtlmGetMessage3(const AnsiString& Domain, const AnsiString& Host, const AnsiString& User,
                           const AnsiString& Password, const TNtlmChallenge& Challenge);

// The 24-byte responses (exposed for tests and callers that build their own messages).
std::string NtlmLmResponse(const AnsiString& Password, const TNtlmChallenge& Challenge);
std::string NtlmNtResponse(const AnsiString& Password, const TNtlmChallenge& Challenge);
