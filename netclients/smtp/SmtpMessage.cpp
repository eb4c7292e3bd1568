#include "netclients/smtp/SmtpMessage.h"

#include "net/WSocketResolve.h"
#include "netclients/CommandReply.h"
#include "netclients/codec/CodecText.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

const char* const SmtpDefEncArray[4] = {"7bit", "8bit", "quoted-printable", "base64"};

namespace {
// Readers take a text holding "=?" for an encoded word and decode it: such a text is sent encoded
// itself (or, as a parameter, in RFC 2231 form), so that it arrives as it was given.
bool MayReadAsEncodedWord(const AnsiString& Text) { return Text.Pos("=?") > 0; }
}  // namespace

void SmtpCheckLineText(const AnsiString& What, const AnsiString& Text) {
  if (HasLineBreakOrNul(Text.view())) throw SmtpException(UnsafeCommandTextMessage(What));
}

void ParseEmail(const AnsiString& Text, AnsiString& FriendlyName, AnsiString& Address) {
  FriendlyName = AnsiString();
  Address = AnsiString();
  const std::string& s = Text.str();
  bool hasLt = s.find('<') != std::string::npos;
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  auto between = [&](std::size_t from) {
    std::size_t a = s.find('<', from);
    if (a == std::string::npos) return AnsiString();
    std::size_t b = s.find('>', a + 1);
    return AnsiString(s.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1));
  };
  if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
    char q = s[i];
    // In a double-quoted name a backslash takes the next character as it is (\" and \\).
    std::string name;
    std::size_t e = i + 1;
    for (; e < s.size() && s[e] != q; ++e) {
      if (q == '"' && s[e] == '\\' && e + 1 < s.size()) ++e;
      name += s[e];
    }
    FriendlyName = AnsiString(std::move(name));
    std::size_t rest = e < s.size() ? e + 1 : e;
    if (hasLt)
      Address = between(rest);
    else
      Address = AnsiString(s.substr(rest)).Trim();
  } else if (hasLt) {
    std::size_t a = s.find('<', i);
    FriendlyName = AnsiString(s.substr(i, a - i)).Trim();
    Address = between(i);
  } else {
    std::size_t sp = s.find(' ', i);
    if (sp == std::string::npos) {
      FriendlyName = AnsiString(s.substr(i)).Trim();
    } else {
      FriendlyName = AnsiString(s.substr(i, sp - i)).Trim();
      Address = AnsiString(s.substr(sp + 1)).Trim();
      // "addr Name" or "addr (Name)": the address is the word with the at sign, not the name after
      // it, which would otherwise be taken for a mailbox of the server's own ("RCPT TO:<Name>").
      if (FriendlyName.Pos("@") > 0 && Address.Pos("@") == 0) {
        std::swap(FriendlyName, Address);
        const std::string& n = FriendlyName.str();
        if (n.size() >= 2 && n.front() == '(' && n.back() == ')')
          FriendlyName = AnsiString(n.substr(1, n.size() - 2)).Trim();
      }
    }
  }
  if (Address.IsEmpty() && FriendlyName.Pos("@") > 0) {
    Address = FriendlyName;
    FriendlyName = AnsiString();
  }
}

namespace {
// The items of an address list, cut at each "," or ";" outside quotes, with their leading and
// trailing blanks taken off; empty items are left out. In a double-quoted name a backslash takes
// the next character as it is (\" and \\); a single quote opens a quoted name only at the start of an
// item, so that an apostrophe inside a name (O'Brien) quotes nothing.
std::vector<std::string> SplitAddressList(std::string_view v) {
  std::vector<std::string> items;
  std::string cur;
  auto flush = [&] {
    AnsiString t = AnsiString(cur).Trim();
    if (!t.IsEmpty()) items.push_back(t.str());
    cur.clear();
  };
  char q = 0;
  bool escaped = false;
  for (char c : v) {
    if (q) {
      if (escaped)
        escaped = false;
      else if (q == '"' && c == '\\')
        escaped = true;
      else if (c == q)
        q = 0;
    } else if (c == '"' || (c == '\'' && cur.find_first_not_of(" \t") == std::string::npos)) {
      q = c;
    } else if (c == ',' || c == ';') {
      flush();
      continue;
    }
    cur += c;
  }
  flush();
  return items;
}
}  // namespace

void SmtpAddRecipients(TStrings& List, const AnsiString& ToList, const AnsiString& CcList,
                       const AnsiString& BccList) {
  for (const std::string& item : SplitAddressList(ToList.str() + ";" + CcList.str() + ";" + BccList.str()))
    List.Add(AnsiString(item));
}

void SmtpAddHeaderLine(TStrings& HdrLines, const AnsiString& Line) {
  constexpr std::size_t kMaxLine = 998;
  if (static_cast<std::size_t>(Line.Length()) <= kMaxLine) {
    HdrLines.Add(Line);
    return;
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string_view all = Line.view();
  for (std::size_t from = 0; from <= all.size();) {
    std::size_t end = all.find("\r\n", from);
    std::string_view s = all.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    from = end == std::string_view::npos ? all.size() + 1 : end + 2;
    // A line too long is cut before a space or tab, the last that leaves at most 998 characters
    // before it (else the first after), which then starts the next line: unfolded, the text is the same.
    while (s.size() > kMaxLine) {
      std::size_t cut = 0;
      for (std::size_t i = kMaxLine; i > 0 && !cut; --i)
        if (blank(s[i]) && !blank(s[i - 1])) cut = i;
      for (std::size_t i = kMaxLine + 1; i < s.size() && !cut; ++i)
        if (blank(s[i]) && !blank(s[i - 1])) cut = i;
      if (!cut) break;  // nothing to fold at
      HdrLines.Add(AnsiString(std::string(s.substr(0, cut))));
      s.remove_prefix(cut);
    }
    if (!s.empty()) HdrLines.Add(AnsiString(std::string(s)));
  }
}

namespace {

// A word that may stand in a display name as it is (no specials, nothing an encoded word could start with).
bool IsPlainAtom(const std::string& Word) {
  if (Word.empty()) return false;
  for (char c : Word)
    if (!std::isalnum(static_cast<unsigned char>(c)) && (c == '\0' || !std::strchr("!#$%&*+-/^_{|}~", c))) return false;
  return true;
}

// A display name too long for one encoded word. Its plain words stay as they are and only the runs
// between them are encoded, each run as one word where it fits: a space between an encoded word
// and a plain word is part of the name for every reader, while readers differ on the space between
// two encoded words. A run too long for one word becomes several (within 75 characters each).
std::string EncodedPhrase(const std::string& Name, const TSmtpHeaderStyle& Style) {
  std::string out, run;
  bool inRun = false;
  auto put = [&out](const std::string& piece) {
    if (!out.empty()) out += ' ';
    out += piece;
  };
  auto flush = [&] {
    if (!run.empty()) put(HdrEncodeInLine(AnsiString(run), SpecialsRFC822, Style.EncType, Style.CharSet, 75, false).str());
    run.clear();
    inRun = false;
  };
  for (std::size_t pos = 0; pos <= Name.size();) {
    std::size_t sp = Name.find(' ', pos);
    if (sp == std::string::npos) sp = Name.size();
    std::string word = Name.substr(pos, sp - pos);
    if (IsPlainAtom(word)) {
      flush();
      put(word);
    } else {
      if (inRun) run += ' ';
      run += word;
      inRun = true;
    }
    pos = sp + 1;
  }
  flush();
  return out;
}

}  // namespace

namespace {
// True when the text holds a word (a run without blanks) too long for a mail line that starts with
// a header name of NameLength characters: folding, which breaks only before blanks, cannot shorten it.
bool HasUnfoldableWord(const AnsiString& Text, int NameLength) {
  const std::size_t most = static_cast<std::size_t>(std::max(998 - NameLength - 1, 1));
  std::size_t run = 0;
  for (char c : Text.str()) {
    run = c == ' ' || c == '\t' ? 0 : run + 1;
    if (run > most) return true;
  }
  return false;
}
}  // namespace

AnsiString SmtpHeaderText(const AnsiString& Value, const TSmtpHeaderStyle& Style, int NameLength) {
  // A word too long for any line goes as encoded words, which the line may be folded between.
  if (!NeedsEncoding(Value) && !HasUnfoldableWord(Value, NameLength) && !MayReadAsEncodedWord(Value)) return Value;
  return HdrEncodeInLine(Value, SpecialsRFC822, Style.EncType, Style.CharSet, 76 - NameLength, Style.FoldHeaders);
}

namespace {
// Adds an address header line, folded where it would pass the longest line mail may hold. When its
// own blanks do not allow that (addresses joined by commas alone, as a program joins them), its
// addresses (Items) are parted by a comma and a blank, before which the line is folded.
void AddAddressLine(TStrings& HdrLines, const AnsiString& Name, const AnsiString& Line,
                    const std::vector<std::string>& Items) {
  TStringList folded;
  SmtpAddHeaderLine(folded, Line);
  for (int i = 0; i < folded.Count(); ++i) {
    if (folded.Get(i).Length() <= 998) continue;
    std::string parted = Name.str();
    for (std::size_t k = 0; k < Items.size(); ++k) parted += (k ? ", " : " ") + Items[k];
    folded.Clear();
    SmtpAddHeaderLine(folded, AnsiString(parted));
    break;
  }
  HdrLines.AddStrings(folded);
}
}  // namespace

void SmtpAddAddressHeader(TStrings& HdrLines, const AnsiString& Name, const AnsiString& Value,
                          const TSmtpHeaderStyle& Style) {
  AnsiString v = Value.Trim();
  if (v.IsEmpty()) return;
  if (Style.Allow8bitChars && !Style.FoldHeaders && !NeedsEncoding(v) && !MayReadAsEncodedWord(v)) {
    AddAddressLine(HdrLines, Name, Name + " " + v, SplitAddressList(v.view()));
    return;
  }
  std::string list;
  std::vector<std::string> items;
  for (const std::string& it : SplitAddressList(v.view())) {
    AnsiString name, addr;
    ParseEmail(AnsiString(it), name, addr);
    if (name.IsEmpty()) {
      list += addr.str() + ",";
      items.push_back(addr.str());
      continue;
    }
    if (NeedsEncoding(name) || MayReadAsEncodedWord(name)) {
      AnsiString words = HdrEncodeInLine(name, SpecialsRFC822, Style.EncType, Style.CharSet, 76 - Name.Length(),
                                         Style.FoldHeaders);
      // More than one encoded word: the name's plain words are kept as they are between them.
      name = words.Pos(" ") > 0 || words.Pos("\r\n") > 0 ? AnsiString(EncodedPhrase(name.str(), Style)) : words;
    } else {
      std::string q = "\"";
      for (char c : name.str()) {
        if (c == '"' || c == '\\') q += '\\';
        q += c;
      }
      name = AnsiString(q + "\"");
    }
    list += name.str() + " <" + addr.str() + ">,";
    items.push_back(name.str() + " <" + addr.str() + ">");
  }
  while (!list.empty() && list.back() == ',') list.pop_back();
  AnsiString line = (Name + " " + AnsiString(list).Trim()).Trim();
  if (line.Length() > 76 && Style.FoldHeaders)
    FoldHdrLine(HdrLines, line);
  else
    AddAddressLine(HdrLines, Name, line, items);
}

namespace {
const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::mt19937& Rng() {
  static thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}
}  // namespace

AnsiString Rfc822DateTime(TDateTime DT) {
  int y, mo, d, h, mi, s, ms;
  DecodeDate(DT, y, mo, d);
  DecodeTime(DT, h, mi, s, ms);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  tm.tm_isdst = -1;
  char zone[24] = "-0000";
  std::time_t t = std::mktime(&tm);
  if (t != static_cast<std::time_t>(-1)) {
    long off = tm.tm_gmtoff / 60;  // minutes east of UTC
    long a = off < 0 ? -off : off;
    std::snprintf(zone, sizeof zone, "%c%02ld%02ld", off < 0 ? '-' : '+', a / 60, a % 60);
  }
  // The weekday of the day number (30 Dec 1899 was a Saturday).
  long days = static_cast<long>(EncodeDate(y, mo, d));
  int wd = static_cast<int>(((days % 7) + 7 + 6) % 7);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %s", kDays[wd], d, kMonths[mo - 1], y, h, mi, s,
                zone);
  return AnsiString(buf);
}

AnsiString GenerateMessageID() {
  using namespace std::chrono;
  auto now = system_clock::now();
  std::time_t t = system_clock::to_time_t(now);
  int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d.", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  std::string id = buf;
  std::uniform_int_distribution<int> dist(0, 32766);
  for (int i = 0; i < 4; ++i) {
    std::snprintf(buf, sizeof buf, "%04X", dist(Rng()));
    id += buf;
  }
  AnsiString host = LocalHostName();
  std::string h;
  for (char c : host.str())
    if (c > ' ' && c < 127 && c != '<' && c != '>' && c != '@') h += c;
  return AnsiString(id + "@" + (h.empty() ? std::string("localhost") : h));
}

void SmtpAddPriorityLines(TStrings& HdrLines, TSmtpPriority Priority) {
  if (Priority == smtpPriorityNone) return;
  int n = static_cast<int>(Priority);
  HdrLines.Add("X-Priority: " + IntToStr(n));
  if (n <= 2) {
    HdrLines.Add("Priority: urgent");
    HdrLines.Add("X-MSMail-Priority: High");
  } else if (n == 3) {
    HdrLines.Add("Priority: Normal");
    HdrLines.Add("X-MSMail-Priority: Normal");
  } else {
    HdrLines.Add("Priority: non-urgent");
    HdrLines.Add("X-MSMail-Priority: Low");
  }
}

AnsiString SmtpCharSetFor(const AnsiString& Text, const AnsiString& CharSet) {
  if (NeedsEncoding(Text) && codec::IsUtf8(reinterpret_cast<const unsigned char*>(Text.data()),
                                           static_cast<std::size_t>(Text.Length())))
    return "utf-8";
  return CharSet;
}

AnsiString SmtpMimeParam(const AnsiString& Name, const AnsiString& Value) {
  // Not quoted either when it holds "=?": a file named "=?utf-8?q?x?=.txt" would arrive as "x.txt".
  bool plain = Value.Length() <= 60 && !MayReadAsEncodedWord(Value);
  for (unsigned char c : Value.str())
    if (c < 32 || c > 126) plain = false;
  if (plain) {
    std::string q = Name.str() + "=\"";
    for (char c : Value.str()) {
      if (c == '"' || c == '\\') q += '\\';
      q += c;
    }
    return AnsiString(q + "\"");
  }
  // RFC 2231: charset''percent-encoded, in pieces that never split an escape.
  const char* cs = codec::IsUtf8(reinterpret_cast<const unsigned char*>(Value.data()),
                                 static_cast<std::size_t>(Value.Length()))
                       ? "utf-8"
                       : "iso-8859-1";
  std::vector<std::string> pieces(1);
  for (unsigned char c : Value.str()) {
    std::string item;
    if (std::isalnum(c) || std::strchr("!#$&+-.^_`|~", c)) {
      item = static_cast<char>(c);
    } else {
      item = '%';
      item += HexTable[c >> 4];
      item += HexTable[c & 15];
    }
    if (pieces.back().size() + item.size() > 54) pieces.emplace_back();
    pieces.back() += item;
  }
  if (pieces.size() == 1) return AnsiString(Name.str() + "*=" + cs + "''" + pieces[0]);
  std::string out;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += ";\r\n\t";
    out += Name.str() + "*" + std::to_string(i) + "*=" + (i == 0 ? std::string(cs) + "''" : std::string()) + pieces[i];
  }
  return AnsiString(out);
}
