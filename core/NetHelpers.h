// Host lookup, socket error texts, the HTTP request into a file or a text, and the network adapters.
#pragma once

#include "platform/AnsiString.h"

#include <cstdint>
#include <functional>

class TMemo;

// "!! " + the text of a WinSock error number, or "!! Unknown Socket Error " + the number.
AnsiString SocketErrorText(int code);
// Looks a host up over IPv4: a dotted address (four numbers 0..255) in reverse, anything else by
// name. Gives the official name, followed by "\r\n" + each address when withAddresses; on failure
// the SocketErrorText of the look-up's error. addressType is the caller's socket-type choice; the
// address family is always IPv4.
AnsiString LookupHost(const AnsiString& host, int addressType, bool withAddresses);
// The address without the user name and password written before its host ("http://user:pass@host/x"
// gives "http://host/x"), for showing it or passing it on.
AnsiString UrlWithoutUserInfo(const AnsiString& url);
// One HTTP GET or POST. request: URL, then optionally "¦" extra headers and "¦" form data to post
// (a URL starting with "@" asks for the answer as text, appended to target; otherwise target names
// the file to write). The broken bar is the UTF-8 character; its old single byte 0xA6 separates
// only in a request that is not UTF-8. Progress and errors go into memo, or to ReportMessage
// without one. Returns the byte count received, 0 on failure; a failed request leaves no file
// behind. A server's error status does not fail the request: its answer is stored like any other.
// status, when given, receives the server's last status line ("HTTP 404 Not Found"; empty when none
// came) and code. With storeErrorPages false, an answer that is not the document (IsDocument) is
// not written to the target file (a file of that name stays as it was) and 0 is returned; status
// tells why.
struct THttpStatus {
  int Code = 0;
  AnsiString Text;
  // No answer, or one of the 2xx statuses: not an error (4xx, 5xx) nor a redirect that could not be
  // followed (a 3xx without a place to go).
  bool IsDocument() const { return Code == 0 || (Code >= 200 && Code < 300); }
};
// keepGoing, when given, is called often while the request runs (at least about once a second,
// also while the server sends nothing); false ends the request at once, as failed, without a report.
uint32_t HttpRequest(const AnsiString& request, AnsiString& target, TMemo* memo, THttpStatus* status = nullptr,
                     bool storeErrorPages = true, const std::function<bool()>& keepGoing = {});
// One block per network adapter: "Name :", "Description :" and "MAC :" lines; or
// "**Could not Obtain NIC Info".
AnsiString GetNicInfo();
