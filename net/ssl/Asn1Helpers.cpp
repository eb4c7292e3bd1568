// ASN.1 strings and times as text and universal date-time values.
#include "net/NetLIBEAY.h"

#include <QString>
#include <algorithm>
#include <ctime>

// A null string, missing data or a non-positive length gives an empty result. A BMPString is
// turned from UTF-16 into UTF-8; any other type is copied byte for byte.
AnsiString Asn1ToString(const ASN1_STRING* s) {
  if (!s) return AnsiString();
  const unsigned char* data = f_ASN1_STRING_get0_data(s);
  int len = f_ASN1_STRING_length(s);
  if (!data || len <= 0) return AnsiString();
  if (f_ASN1_STRING_type(s) == V_ASN1_BMPSTRING) {
    QString text;
    text.reserve(len / 2);
    // Each pair of bytes is one big-endian UTF-16 unit, so bytes 0x00 0x41 give 'A'. The loop
    // needs i + 1 < len, so an odd last byte is dropped.
    for (int i = 0; i + 1 < len; i += 2) text.append(QChar(static_cast<char16_t>((data[i] << 8) | data[i + 1])));
    QByteArray utf8 = text.toUtf8();
    return AnsiString(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  }
  // UTF8String and every other type: the bytes as they stand (text is UTF-8 throughout).
  return AnsiString(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len));
}

// Sets dt to MinDateTime before any check, so every failed call leaves dt at that value. The work
// is done by the text overload, using the string's own ASN.1 type.
bool Asn1ToUTDateTime(const ASN1_STRING* s, TDateTime& dt) {
  dt = MinDateTime;
  if (!s) return false;
  const unsigned char* data = f_ASN1_STRING_get0_data(s);
  int len = f_ASN1_STRING_length(s);
  if (!data || len <= 0) return false;
  return Asn1ToUTDateTime(f_ASN1_STRING_type(s), AnsiString(reinterpret_cast<const char*>(data),
                                                             static_cast<std::size_t>(len)), dt);
}

static bool AllDigits(const char* p, int n) {
  for (int i = 0; i < n; ++i)
    if (p[i] < '0' || p[i] > '9') return false;
  return true;
}

// Reads n bytes as decimal digits with no check of its own; callers check them with AllDigits
// first or pass only a run of digits.
static int Num(const char* p, int n) {
  int v = 0;
  for (int i = 0; i < n; ++i) v = v * 10 + (p[i] - '0');
  return v;
}

static int CurrentYear() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return tm.tm_year + 1900;
}

// A UTCTime must start with 10 digits (YYMMDDhhmm) and a GeneralizedTime with 12 (YYYYMMDDhhmm).
// Any other type fails.
bool Asn1ToUTDateTime(int type, const AnsiString& text, TDateTime& dt) {
  dt = MinDateTime;
  const char* p = text.c_str();
  int len = text.Length();
  if (len <= 9) return false;
  int year, month, day, hour, minute, second = 0;
  int pos;  // index of the first byte after the minutes
  if (type == V_ASN1_UTCTIME) {
    if (!AllDigits(p, 10)) return false;
    int yy = Num(p, 2);
    // Two-digit years are windowed around the current UTC century C: yy 49 gives C + 49 and yy 50
    // gives C - 100 + 50.
    int century = CurrentYear() / 100 * 100;
    year = yy >= 50 ? century - 100 + yy : century + yy;
    pos = 2;
  } else if (type == V_ASN1_GENERALIZEDTIME) {
    if (len <= 11 || !AllDigits(p, 12)) return false;
    year = Num(p, 4);
    pos = 4;
  } else {
    return false;
  }
  month = Num(p + pos, 2);
  if (month < 1 || month > 12) return false;
  day = Num(p + pos + 2, 2);
  hour = Num(p + pos + 4, 2);
  minute = Num(p + pos + 6, 2);
  pos += 8;
  // Seconds are optional. They are read only when two digits follow the minutes; otherwise they
  // stay 0.
  if (len >= pos + 2 && AllDigits(p + pos, 2)) second = Num(p + pos, 2);
  dt = EncodeDate(year, month, day) + EncodeTime(hour, minute, second, 0);
  // Without a trailing 'Z', the code walks back over the trailing digits to a sign. For "+0130",
  // offset is 130, which gives 1 hour and 30 minutes, so 1/24 + 30/1440 days are subtracted to
  // reach UTC. An offset of zero, or one outside -1200..1300, is ignored.
  if (p[len - 1] != 'Z') {
    int i = len - 1;
    while (i >= 0 && p[i] >= '0' && p[i] <= '9') --i;
    if (i >= 0 && (p[i] == '+' || p[i] == '-') && i < len - 1) {
      int offset = Num(p + i + 1, std::min(len - 1 - i, 9));
      if (p[i] == '-') offset = -offset;
      if (offset != 0 && offset >= -1200 && offset <= 1300) {
        int hours = offset / 100, minutes = offset % 100;
        dt = dt - hours / 24.0 - minutes / 1440.0;
      }
    }
  }
  return true;
}
