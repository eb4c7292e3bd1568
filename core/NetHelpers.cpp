#include "core/NetHelpers.h"

#include "core/FileRetry.h"
#include "core/TextHelpers.h"
#include "platform/FileWrite.h"
#include "platform/gui/StdCtrls.h"
#include "platform/SysUtils.h"
#include "platform/Winsock.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QStringDecoder>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

AnsiString SocketErrorText(int code) {
  if (const char* text = SystemSocketErrorText(code)) return AnsiString("!! ") + text;
  return "!! Unknown Socket Error " + IntToStr(code);
}

namespace {

// Four numbers 0..255 separated by dots, as "%d.%d.%d.%d" reads them (blanks and a sign before a
// number, anything behind the fourth); a number too large for an integer is out of range, never
// wrapped around into 0..255.
bool IsDottedAddress(const AnsiString& host, in_addr& addr) {
  const char* p = host.c_str();
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && *p++ != '.') return false;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(p, &end, 10);
    if (end == p || errno == ERANGE || v < 0 || v > 255) return false;
    value = value << 8 | static_cast<uint32_t>(v);
    p = end;
  }
  addr.s_addr = htonl(value);
  return true;
}

AnsiString DottedText(const in_addr& a) {
  char buf[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return AnsiString(buf);
}

}  // namespace

AnsiString LookupHost(const AnsiString& host, int addressType, bool withAddresses) {
  (void)addressType;  // a socket type, not an address family: the look-up is always IPv4
  in_addr addr{};
  if (IsDottedAddress(host, addr)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr = addr;
    char name[NI_MAXHOST];
    int rc = getnameinfo(reinterpret_cast<sockaddr*>(&sa), sizeof sa, name, sizeof name, nullptr, 0, NI_NAMEREQD);
    if (rc != 0) return SocketErrorText(GaiToWinsock(rc));
    AnsiString r(name);
    if (withAddresses) r += "\r\n" + DottedText(addr);
    return r;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_CANONNAME;
  addrinfo* res = nullptr;
  int rc = host.IsEmpty() ? EAI_NONAME : getaddrinfo(host.c_str(), nullptr, &hints, &res);
  if (rc != 0) return SocketErrorText(GaiToWinsock(rc));
  AnsiString r(res->ai_canonname ? res->ai_canonname : host.c_str());
  if (withAddresses) {
    std::vector<uint32_t> seen;
    for (addrinfo* p = res; p; p = p->ai_next) {
      auto* sin = reinterpret_cast<sockaddr_in*>(p->ai_addr);
      bool dup = false;
      for (uint32_t s : seen) dup = dup || s == sin->sin_addr.s_addr;
      if (dup) continue;
      seen.push_back(sin->sin_addr.s_addr);
      r += "\r\n" + DottedText(sin->sin_addr);
    }
  }
  freeaddrinfo(res);
  return r;
}

namespace {

// Where the host starts, as the transfer library reads an address: behind a scheme (a letter, then
// letters, digits, "+", "-" or "."), its ":" and the slashes behind it, one or more; in an address
// without a scheme ("pat:pw@host/x", "localhost:8080/x"), which is fetched over http, behind any
// leading slashes. hasScheme tells which.
std::size_t HostStart(const std::string& url, bool& hasScheme) {
  auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  std::size_t i = 0;
  if (!url.empty() && isAlpha(url[0]))
    while (i < url.size() && (isAlpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
      ++i;
  hasScheme = i > 0 && i + 1 < url.size() && url[i] == ':' && url[i + 1] == '/';
  if (!hasScheme) i = 0;
  else ++i;
  while (i < url.size() && url[i] == '/') ++i;
  return i;
}

}  // namespace

AnsiString UrlWithoutUserInfo(const AnsiString& url) {
  std::string r = url.str();
  bool hasScheme = false;
  const std::size_t auth = HostStart(r, hasScheme);
  std::size_t end = r.find_first_of("/?#", auth);
  std::size_t at = r.rfind('@', end == std::string::npos ? std::string::npos : end);
  if (at != std::string::npos && at >= auth) r.erase(auth, at + 1 - auth);
  return AnsiString(r);
}

namespace {

constexpr std::size_t kBlock = 500000;

// Line breaks made CR LF across the blocks of one answer: a CR at the end of one block and the LF
// at the start of the next are one line break.
class LineBreakAdjuster {
public:
  std::string Adjust(const char* p, std::size_t n) {
    std::string out;
    out.reserve(n + n / 8);
    for (std::size_t i = 0; i < n; ++i) {
      char c = p[i];
      if (c == '\n' && afterCr_) {
        afterCr_ = false;
        continue;
      }
      afterCr_ = c == '\r';
      if (c == '\r' || c == '\n')
        out += "\r\n";
      else
        out += c;
    }
    return out;
  }

private:
  bool afterCr_ = false;
};

struct Transfer {
  bool textOut = false;
  bool textLike = false;
  AnsiString* text = nullptr;
  int fd = -1;
  bool writeFailed = false;
  int writeErr = 0;
  uint64_t total = 0;
  uint64_t nextMark = kBlock;
  TMemo* memo = nullptr;
  int progressLine = 0;
  LineBreakAdjuster adjust;
};

void SetProgressLine(Transfer& t, const AnsiString& line) {
  TStrings* lines = t.memo->Lines();
  if (t.progressLine >= 0 && t.progressLine < lines->Count())
    lines->Put(t.progressLine, line);
  else
    lines->Add(line);
  t.memo->repaint();
}

size_t OnData(char* p, size_t size, size_t n, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string adjusted;
  const char* data = p;
  std::size_t count = len;
  if (t.textLike) {
    adjusted = t.adjust.Adjust(p, len);
    data = adjusted.data();
    count = adjusted.size();
  }
  if (t.textOut) {
    *t.text += AnsiString(std::string(data, count));
  } else if (!WriteAll(t.fd, data, count)) {
    t.writeFailed = true;
    t.writeErr = errno;
    return 0;  // ends the transfer
  }
  t.total += count;
  if (t.memo && t.total >= t.nextMark) {
    while (t.nextMark <= t.total) t.nextMark += kBlock;
    SetProgressLine(t, "Got " + Int64ToGroupedText(static_cast<int64_t>(t.total)) + " bytes so far ...");
  }
  return len;
}

// The last status line of the answer (a redirect's answer comes before the final one), and whether
// the blank line that ends its headers came.
struct Headers {
  std::string statusLine;
  bool ended = false;
};

size_t OnHeader(char* p, size_t size, size_t n, void* user) {
  auto& h = *static_cast<Headers*>(user);
  const std::size_t len = size * n;
  std::string line(p, len);
  if (line.compare(0, 5, "HTTP/") == 0) {
    // "HTTP/1.1 404 Not Found" -> "HTTP 404 Not Found"; a server's control bytes are dropped.
    std::string shown = "HTTP";
    for (std::size_t i = line.find(' '); i != std::string::npos && i < line.size() && shown.size() < 200; ++i)
      if (static_cast<unsigned char>(line[i]) >= 0x20 && line[i] != 0x7F) shown += line[i];
    h.statusLine = Trim(AnsiString(shown)).str();
    h.ended = false;
  } else if (line == "\r\n" || line == "\n") {
    h.ended = true;
  }
  return len;
}

// The caller's say on going on; non-zero ends the transfer.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return (*static_cast<const std::function<bool()>*>(user))() ? 0 : 1;
}

// Field n (1-based) of text split at sep; "" when missing.
std::string FieldOf(const std::string& text, const std::string& sep, int n) {
  std::size_t start = 0;
  for (int i = 1; i < n; ++i) {
    std::size_t p = text.find(sep, start);
    if (p == std::string::npos) return {};
    start = p + sep.size();
  }
  std::size_t end = text.find(sep, start);
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

bool HasControl(const std::string& s) {
  for (char c : s)
    if (c == '\r' || c == '\n' || c == '\0') return true;
  return false;
}

struct CurlGlobal {
  CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
  ~CurlGlobal() { curl_global_cleanup(); }
};

}  // namespace

uint32_t HttpRequest(const AnsiString& request, AnsiString& target, TMemo* memo, THttpStatus* status,
                     bool storeErrorPages, const std::function<bool()>& keepGoing) {
  static CurlGlobal global;
  if (status) *status = THttpStatus();
  auto report = [&](const AnsiString& line) { AppendProgressLine(memo, line); };
  // The field separator is the broken bar, in UTF-8 or as the single byte of the old code page.
  // In well-formed UTF-8 that byte only continues another character ("æ" is C3 A6), so there the
  // broken bar is looked for whole.
  const std::string& req = request.str();
  QStringDecoder utf8(QStringDecoder::Utf8);
  (void)QString(utf8(QByteArrayView(req.data(), static_cast<qsizetype>(req.size()))));
  std::string sep = req.find("\xC2\xA6") != std::string::npos || !utf8.hasError() ? "\xC2\xA6" : "\xA6";
  std::string url = FieldOf(req, sep, 1);
  std::string headers = Trim(AnsiString(FieldOf(req, sep, 2))).str();
  std::string form = Trim(AnsiString(FieldOf(req, sep, 3))).str();

  Transfer t;
  t.memo = memo;
  t.text = &target;
  if (!url.empty() && url[0] == '@') {
    t.textOut = true;
    url.erase(0, 1);
  }
  // An address without a scheme is fetched over http ("localhost:8080/x" and "pat:pw@host/x" too).
  bool hasScheme = false;
  HostStart(url, hasScheme);
  if (!hasScheme) url = "http://" + url;
  bool secure = AnsiString(url.substr(0, 6)).LowerCase() == "https:";
  // Host and port as the error texts name them: whatever stands between the second and third "/".
  std::string host = FieldOf(url, "/", 3);
  // A user name and password written before the host ("user:pass@host") are never shown.
  if (std::size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  std::string port = secure ? "443" : "80";
  if (std::size_t colon = host.rfind(':'); colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    if (colon + 1 < host.size()) port = host.substr(colon + 1);  // "host:" keeps the scheme's port
    host.erase(colon);
  }
  std::size_t pathStart = url.find('/', url.find("//") == std::string::npos ? 0 : url.find("//") + 2);
  std::string object = pathStart == std::string::npos ? std::string() : url.substr(pathStart);

  CURL* curl = curl_easy_init();
  if (!curl) {
    report("Could not Open Internet Session");
    return 0;
  }
  curl_slist* hdrs = nullptr;
  if (form.empty() == false && headers.empty()) headers = "Content-Type: application/x-www-form-urlencoded\r\n";
  bool badHeader = false;
  for (std::size_t i = 0; i < headers.size();) {
    std::size_t e = headers.find("\r\n", i);
    std::string h = headers.substr(i, e == std::string::npos ? std::string::npos : e - i);
    i = e == std::string::npos ? headers.size() : e + 2;
    if (h.empty()) continue;
    if (HasControl(h)) badHeader = true;  // a lone CR, LF or NUL would split the request
    hdrs = curl_slist_append(hdrs, h.c_str());
  }
  hdrs = curl_slist_append(hdrs, "Accept: */*");
  char errbuf[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "DazorezeDud");
  // The referrer names the address without its user name and password: it is sent to every server
  // a redirect leads to.
  const std::string referrer = UrlWithoutUserInfo(AnsiString(url)).str();
  curl_easy_setopt(curl, CURLOPT_REFERER, referrer.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hdrs);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A secure request is never redirected to plain http.
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  // A server that stops sending for a minute ends the request instead of freezing the window.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  Headers answer;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  if (keepGoing) {
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &keepGoing);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  if (!form.empty()) {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, form.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(form.size()));
  }
  auto finish = [&](uint32_t result) {
    curl_slist_free_all(hdrs);
    curl_easy_cleanup(curl);
    return result;
  };
  if (badHeader) {
    report("Could not Open Service " + AnsiString(object));
    return finish(0);
  }

  std::string tmp;
  std::string file = target.str();
  if (!t.textOut) {
    // The answer replaces the file that the name leads to, with that file's permissions; a file
    // that may not be written is refused, as writing it would be.
    int mode = -1;
    t.fd = file.empty() || !FileToReplace(target, file, mode) ? -1 : CreateTempBeside(file, tmp);
    if (t.fd >= 0 && mode >= 0 && fchmod(t.fd, static_cast<mode_t>(mode)) != 0) {
      PlaceTempFile(t.fd, false, tmp, file, false);
      t.fd = -1;
    }
    if (t.fd < 0) {
      report("Could not Open File " + target);
      return finish(0);
    }
  }
  // Text-like answers (pages, texts, scripts) get CR LF line breaks.
  if (int dot = LastPos(AnsiString(url), "."); dot > 0) {
    AnsiString ext = AnsiString(url).SubString(dot, 4).LowerCase();
    for (const char* e : {".htm", ".txt", ".pl", ".php", ".sht", ".dht", ".js", ".asp"})
      if (ext == AnsiString(e)) t.textLike = true;
  }
  t.progressLine = memo ? MemoCaretLine(memo) : 0;
  const std::size_t textBefore = target.str().size();

  CURLcode rc = curl_easy_perform(curl);
  // A connection closed inside the headers is taken by the transfer library as an empty answer: it
  // is an answer cut off, and no file of that name is to be replaced by nothing.
  if (rc == CURLE_OK && !answer.ended) rc = CURLE_PARTIAL_FILE;
  long code = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
  if (status) {
    status->Code = static_cast<int>(code);
    status->Text = AnsiString(answer.statusLine);
  }
  bool ok = rc == CURLE_OK;
  // A refused answer that is not wanted never takes the place of the file.
  const bool refused = ok && !t.textOut && !storeErrorPages && !THttpStatus{static_cast<int>(code), {}}.IsDocument();
  if (!t.textOut) ok = PlaceTempFile(t.fd, ok && !refused, tmp, file, false) || refused;
  if (!ok) {
    // An answer broken off is no answer: the text gets none of it.
    if (t.textOut) target = AnsiString(target.str().substr(0, textBefore));
    if (rc == CURLE_ABORTED_BY_CALLBACK) {
      // Ended by the caller, who knows why.
    } else if (t.writeFailed) {
      report("Could not Write File " + target + "\r\n" + SysErrorMessage(t.writeErr));
    } else if (rc == CURLE_UNSUPPORTED_PROTOCOL || rc == CURLE_URL_MALFORMAT) {
      report("Could not Open Service " + AnsiString(object));
    } else if (rc != CURLE_OK) {
      std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      report("Could not Connect to Domain " + AnsiString(host) + " on Port " + AnsiString(port) + "\r\n" +
             AnsiString(why));
    } else {
      report("Could not Write File " + target + "\r\n" + SysErrorMessage(errno));
    }
    return finish(0);
  }
  if (memo) SetProgressLine(t, "Got " + Int64ToGroupedText(static_cast<int64_t>(t.total)) + " bytes.\r\n");
  return finish(refused ? 0 : static_cast<uint32_t>(t.total));
}

AnsiString GetNicInfo() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return "**Could not Obtain NIC Info";
  std::string r;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_PACKET) continue;
    auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
    std::string name = a->ifa_name;
    // The description: the adapter's alias, else its driver, else its kind.
    std::string desc;
    std::string base = "/sys/class/net/" + name;
    if (FILE* f = std::fopen((base + "/ifalias").c_str(), "rb")) {
      char buf[256] = "";
      if (std::fgets(buf, sizeof buf, f)) desc = Trim(AnsiString(buf)).str();
      std::fclose(f);
    }
    if (desc.empty()) {
      char link[512];
      ssize_t n = readlink((base + "/device/driver").c_str(), link, sizeof link - 1);
      if (n > 0) {
        link[n] = 0;
        desc = ExtractFileName(AnsiString(link)).str();
      }
    }
    if (desc.empty()) desc = (a->ifa_flags & IFF_LOOPBACK) ? "Loopback" : "Virtual adapter";
    std::string mac;
    char hex[4];
    for (int i = 0; i < ll->sll_halen && i < 8; ++i) {
      std::snprintf(hex, sizeof hex, "%02X ", ll->sll_addr[i]);
      mac += hex;
    }
    r += "Name :" + name + "\r\nDescription :" + desc + "\r\nMAC :" + mac + "\r\n";
  }
  freeifaddrs(list);
  return AnsiString(r);
}
