// Pieces of a mail message: addresses and their headers, dates, message ids, priority, charsets, MIME parameters.
#pragma once

#include "netclients/Mimeutil.h"
#include "netclients/smtp/SmtpTypes.h"

// Splits "Name <addr>", "\"Name\" <addr>", "addr", "Name addr", "addr Name" or "addr (Name)" into its
// display name and address.
void ParseEmail(const AnsiString& Text, AnsiString& FriendlyName, AnsiString& Address);
// Appends every item of the texts (items end at "," or ";" outside double quotes) to List, trimmed.
void SmtpAddRecipients(TStrings& List, const AnsiString& ToList, const AnsiString& CcList, const AnsiString& BccList);

// The settings the address headers are built with.
struct TSmtpHeaderStyle {
  bool Allow8bitChars = true;
  bool FoldHeaders = false;
  AnsiString EncType = "Q";  // "B" or "Q" for encoded words
  AnsiString CharSet = "iso-8859-1";
};
// Adds the address header Name (with its colon) for Value to HdrLines: display names are quoted, or
// encoded words when they are not plain ASCII or hold "=?"; long lines are folded when the style
// asks for it.
void SmtpAddAddressHeader(TStrings& HdrLines, const AnsiString& Name, const AnsiString& Value,
                          const TSmtpHeaderStyle& Style);
// Adds a header line; a line longer than 998 characters (the most a mail line may hold) is folded
// before spaces, whatever the folding setting, into entries that unfold to the same text.
void SmtpAddHeaderLine(TStrings& HdrLines, const AnsiString& Line);
// A header value as it may be sent: as it is when plain ASCII without a word too long for a mail
// line and without "=?" (which readers would decode), else encoded words (at most 75 characters
// each, on one line unless folding is asked for).
AnsiString SmtpHeaderText(const AnsiString& Value, const TSmtpHeaderStyle& Style, int NameLength);

// "Sun, 13 Dec 2026 01:02:03 +0100" in the local zone.
AnsiString Rfc822DateTime(TDateTime DT);
// A unique id: UTC time with milliseconds, a point, 16 hexadecimal digits, "@" and the host name.
AnsiString GenerateMessageID();
// The X-Priority, Priority and X-MSMail-Priority lines (none for smtpPriorityNone).
void SmtpAddPriorityLines(TStrings& HdrLines, TSmtpPriority Priority);

// The charset to name for Text: "utf-8" when it holds well-formed UTF-8 beyond ASCII, else CharSet.
AnsiString SmtpCharSetFor(const AnsiString& Text, const AnsiString& CharSet);
// A MIME parameter: Name="Value" for short plain ASCII, else RFC 2231 (Name*=utf-8''..., split into
// numbered pieces joined by ";" CR LF TAB when long). Never holds a bare CR, LF or NUL.
AnsiString SmtpMimeParam(const AnsiString& Name, const AnsiString& Value);

// Refuses text that holds CR, LF or NUL with SmtpException naming What.
void SmtpCheckLineText(const AnsiString& What, const AnsiString& Text);
