#include "net/DnsMessage.h"

#include <cmath>
#include <cstdio>
#include <cstring>

// A server may put any byte in a name: whatever is not a printable character is written as a
// backslash and its three-digit decimal value, and a backslash (in a label, a dot too) gets a
// backslash before it. A name handed out thus never carries a line break or a control character,
// and the dots of a name built from labels are the ones between its labels.
void AppendNameText(std::string& out, const uint8_t* p, std::size_t n, bool label) {
  for (std::size_t i = 0; i < n; ++i) {
    uint8_t c = p[i];
    if (c <= ' ' || c >= 0x7F) {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\%03u", static_cast<unsigned>(c));
      out += esc;
    } else {
      if ((label && c == '.') || c == '\\') out += '\\';
      out += static_cast<char>(c);
    }
  }
}

namespace {

void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

// A bounded reader over the received bytes.
class TReader {
public:
  TReader(const uint8_t* data, std::size_t len) : d_(data), n_(len) {}
  std::size_t Len() const { return n_; }
  bool Has(std::size_t pos, std::size_t count) const { return pos <= n_ && count <= n_ - pos; }
  uint8_t At(std::size_t pos) const { return d_[pos]; }
  uint16_t Get16(std::size_t pos) const { return static_cast<uint16_t>(d_[pos] << 8 | d_[pos + 1]); }
  uint32_t Get32(std::size_t pos) const {
    return static_cast<uint32_t>(d_[pos]) << 24 | static_cast<uint32_t>(d_[pos + 1]) << 16 |
           static_cast<uint32_t>(d_[pos + 2]) << 8 | d_[pos + 3];
  }
  const uint8_t* Ptr(std::size_t pos) const { return d_ + pos; }

  // Reads the name at pos; its own bytes (before any pointer) must end by limit. Sets next to the
  // byte after the name's own bytes. A pointer must point before the start of the label run it
  // ends, so each jump goes strictly backwards and the walk ends. A name takes at most 255 octets
  // as it would be written without pointers: its labels with their length bytes and the root's 0.
  bool Name(std::size_t pos, std::size_t limit, AnsiString& out, std::size_t& next) const {
    constexpr std::size_t kMaxWire = 255;
    std::string name;
    std::size_t wire = 1;  // the root's 0 byte
    std::size_t runStart = pos;
    bool jumped = false;
    if (limit > n_) limit = n_;
    for (;;) {
      if (pos >= limit) return false;
      uint8_t b = d_[pos];
      if (b == 0) {
        if (!jumped) next = pos + 1;
        break;
      }
      if (b >= 192) {
        if (pos + 1 >= limit) return false;
        std::size_t target = static_cast<std::size_t>(((b << 8) | d_[pos + 1]) & 0x3FFF);
        if (target >= runStart) return false;
        if (!jumped) next = pos + 2;
        jumped = true;
        pos = runStart = target;
        limit = n_;
        continue;
      }
      if (b > 63) return false;  // the label types 64 to 191 are not in use
      if (!Has(pos + 1, b) || pos + 1 + b > limit) return false;
      wire += 1 + static_cast<std::size_t>(b);
      if (wire > kMaxWire) return false;
      // The dot goes before each label but the first, so a pointer to the root adds none.
      if (!name.empty()) name += '.';
      AppendNameText(name, d_ + pos + 1, b, true);
      pos += 1 + static_cast<std::size_t>(b);
    }
    out = AnsiString(std::move(name));
    return true;
  }

private:
  const uint8_t* d_;
  std::size_t n_;
};

}  // namespace

int DnsBuildRequestHeader(uint8_t* Dst, uint16_t ID, int OPCode, bool Recursion, uint16_t QDCount,
                          uint16_t ANCount, uint16_t NSCount, uint16_t ARCount) {
  if (!Dst) return 12;
  Put16(Dst, ID);
  Put16(Dst + 2, static_cast<uint16_t>(((OPCode & 0x0F) << 11) + (Recursion ? 256 : 0)));
  Put16(Dst + 4, QDCount);
  Put16(Dst + 6, ANCount);
  Put16(Dst + 8, NSCount);
  Put16(Dst + 10, ARCount);
  return 12;
}

bool DnsNameIsValid(const AnsiString& QName) {
  std::string_view n = QName.view();
  if (n.empty() || n == ".") return true;
  if (n.back() == '.') n.remove_suffix(1);
  if (n.size() > 253) return false;
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = n.find('.', start);
    std::size_t len = (dot == std::string_view::npos ? n.size() : dot) - start;
    if (len == 0 || len > 63) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

int DnsQuestionLength(const AnsiString& QName) {
  std::string_view n = QName.view();
  if (!n.empty() && n.back() == '.') n.remove_suffix(1);
  // Each label costs its length byte, which takes the place of the dot before it, plus the final 0.
  return static_cast<int>(n.empty() ? 1 : n.size() + 2) + 4;
}

int DnsBuildQuestionSection(uint8_t* Dst, const AnsiString& QName, uint16_t QType, uint16_t QClass) {
  int len = DnsQuestionLength(QName);
  if (!Dst) return len;
  std::string_view n = QName.view();
  if (!n.empty() && n.back() == '.') n.remove_suffix(1);
  uint8_t* p = Dst;
  std::size_t start = 0;
  while (start < n.size()) {
    std::size_t dot = n.find('.', start);
    if (dot == std::string_view::npos) dot = n.size();
    std::size_t l = dot - start;
    *p++ = static_cast<uint8_t>(l);
    std::memcpy(p, n.data() + start, l);
    p += l;
    start = dot + 1;
  }
  *p++ = 0;
  Put16(p, QType);
  Put16(p + 2, QClass);
  return len;
}

bool DnsDecodeReply(const uint8_t* Data, std::size_t Len, TDnsReply& Reply) {
  if (!Data || Len < 12) return false;
  TReader r(Data, Len);
  uint16_t flags = r.Get16(2);
  if (!(flags & 0x8000)) return false;
  TDnsReply out = Reply;
  out.Id = r.Get16(0);
  out.Response = true;
  out.OpCode = (flags >> 11) & 0x0F;
  out.Authoritative = flags & 0x0400;
  out.Truncated = flags & 0x0200;
  out.RecursionAvailable = flags & 0x0080;
  out.Code = flags & 0x0F;
  out.QuestionCount = r.Get16(4);
  int answers = r.Get16(6);
  out.AuthorityCount = r.Get16(8);
  out.AdditionalCount = r.Get16(10);
  std::size_t pos = 12;
  if (out.QuestionCount != 0) {
    std::size_t next = 0;
    if (!r.Name(pos, Len, out.QuestionName, next) || !r.Has(next, 4)) return false;
    out.QuestionType = r.Get16(next);
    out.QuestionClass = r.Get16(next + 2);
    pos = next + 4;
    // Further questions are stepped over so that the answers are found.
    for (int q = 1; q < out.QuestionCount; ++q) {
      AnsiString skipped;
      if (!r.Name(pos, Len, skipped, next) || !r.Has(next, 4)) return false;
      pos = next + 4;
    }
  } else {
    out.QuestionName = AnsiString();
    out.QuestionType = 0;
    out.QuestionClass = 0;
  }
  out.MXRecordCount = out.ARecordCount = out.PTRRecordCount = 0;
  int decoded = 0;
  for (int i = 0; i < answers && i < DnsMaxAnswers; ++i) {
    AnsiString name;
    std::size_t next = 0;
    if (!r.Name(pos, Len, name, next) || !r.Has(next, 10)) break;
    uint16_t type = r.Get16(next);
    uint16_t cls = r.Get16(next + 2);
    uint32_t ttl = r.Get32(next + 4);
    std::size_t rdlen = r.Get16(next + 8);
    std::size_t rd = next + 10;
    if (!r.Has(rd, rdlen)) break;
    std::size_t rdEnd = rd + rdlen;
    int32_t tag = -1;
    if (type == DnsQueryTypeA && rdlen == 4) {
      if (out.ARecordCount < DnsMaxA) {
        uint32_t a;
        std::memcpy(&a, r.Ptr(rd), 4);  // kept in network order
        tag = out.ARecordCount;
        out.Address[static_cast<std::size_t>(out.ARecordCount++)] = a;
      }
    } else if (type == DnsQueryTypePTR) {
      AnsiString host;
      std::size_t after = 0;
      if (out.PTRRecordCount < DnsMaxPTR && r.Name(rd, rdEnd, host, after)) {
        tag = out.PTRRecordCount;
        out.Hostname[static_cast<std::size_t>(out.PTRRecordCount++)] = host;
      }
    } else if (type == DnsQueryTypeMX && rdlen >= 2) {
      AnsiString host;
      std::size_t after = 0;
      if (out.MXRecordCount < DnsMaxMX && r.Name(rd + 2, rdEnd, host, after)) {
        tag = out.MXRecordCount;
        out.MXPreference[static_cast<std::size_t>(out.MXRecordCount)] = r.Get16(rd);
        out.MXExchange[static_cast<std::size_t>(out.MXRecordCount++)] = host;
      }
    } else if (type == DnsQueryTypeLOC) {
      if (rdlen == DnsLocSize)
        std::memcpy(out.Loc.data(), r.Ptr(rd), DnsLocSize);
      else
        out.Loc.fill(0);
    }
    auto ui = static_cast<std::size_t>(i);
    out.AnswerName[ui] = name;
    out.AnswerType[ui] = type;
    out.AnswerClass[ui] = cls;
    out.AnswerTTL[ui] = ttl;
    out.AnswerTag[ui] = tag;
    decoded = i + 1;
    pos = rdEnd;
  }
  out.AnswerCount = decoded;
  Reply = std::move(out);
  return true;
}

AnsiString ReverseIP(const AnsiString& IP) {
  std::string_view s = IP.view();
  std::string out;
  std::size_t end = s.size();
  for (;;) {
    std::size_t dot = s.rfind('.', end == 0 ? std::string_view::npos : end - 1);
    if (end == 0) dot = std::string_view::npos;
    std::size_t start = dot == std::string_view::npos ? 0 : dot + 1;
    out.append(s.substr(start, end - start));
    if (dot == std::string_view::npos) break;
    out += '.';
    end = dot;
  }
  return AnsiString(std::move(out));
}

namespace {
constexpr uint32_t kLocZero = 0x80000000u;

void SplitCoordinate(uint32_t v, int& deg, int& min, int& sec, int& msec) {
  uint32_t d = v >= kLocZero ? v - kLocZero : kLocZero - v;
  deg = static_cast<int>(d / 3600000u);
  d %= 3600000u;
  min = static_cast<int>(d / 60000u);
  d %= 60000u;
  sec = static_cast<int>(d / 1000u);
  msec = static_cast<int>(d % 1000u);
}

char Hemisphere(uint32_t v, const AnsiString& letters) {
  if (letters.Length() < 2) return ' ';
  return v >= kLocZero ? letters[1] : letters[2];
}
}  // namespace

AnsiString LongLatToDMS(uint32_t Value, const AnsiString& Letters) {
  int d, m, s, ms;
  SplitCoordinate(Value, d, m, s, ms);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%d %02d %02d.%03d", d, m, s, ms);
  return AnsiString(buf) + " " + AnsiString(Hemisphere(Value, Letters));
}

TLocInfo Loc2Geo(const uint8_t* LOCInfo) {
  TLocInfo g;
  if (!LOCInfo) return g;
  auto get32 = [LOCInfo](int o) {
    return static_cast<uint32_t>(LOCInfo[o]) << 24 | static_cast<uint32_t>(LOCInfo[o + 1]) << 16 |
           static_cast<uint32_t>(LOCInfo[o + 2]) << 8 | LOCInfo[o + 3];
  };
  g.version = LOCInfo[0];
  g.size1 = std::pow(10.0, LOCInfo[1] & 0x0F);
  g.size2 = std::pow(10.0, LOCInfo[1] >> 4);
  g.horizPre = LOCInfo[2];
  g.vertPre = LOCInfo[3];
  uint32_t lat = get32(4), lon = get32(8), alt = get32(12);
  SplitCoordinate(lat, g.latDeg, g.latMin, g.latSec, g.latMSec);
  SplitCoordinate(lon, g.longDeg, g.longMin, g.longSec, g.longMSec);
  g.latHemis = Hemisphere(lat, "NS");
  g.longHemis = Hemisphere(lon, "EW");
  g.altitude = static_cast<int>(std::lround((static_cast<double>(alt) - 10000000.0) / 100.0));
  return g;
}
