// TzCalc: recursive-descent evaluation over the line's bytes, without allocation or exceptions
// on the normal path (the numbers-game solver evaluates millions of lines).
#include "controls/Calc.h"

#include "controls/FloatFormat.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Names packed into 64-bit words (up to 8 upper-case letters, first letter in the low byte).
constexpr uint64_t Pack(const char* s) {
  uint64_t v = 0;
  for (int i = 0; s[i] && i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return v;
}

constexpr uint64_t kNames[] = {
    Pack("A"),     Pack("B"),    Pack("C"),      Pack("D"),       Pack("F"),     Pack("G"),     Pack("H"),
    Pack("I"),     Pack("J"),    Pack("PI"),     Pack("E"),       Pack("EXP"),   Pack("SIN"),   Pack("COS"),
    Pack("ARCTAN"), Pack("ABS"), Pack("FRAC"),   Pack("ARCSIN"),  Pack("ARCCOS"), Pack("LN"),   Pack("LOG"),
    Pack("SQR"),   Pack("SQRT"), Pack("ROUND"),  Pack("TRUNC"),   Pack("CEILING"), Pack("FLOOR"), Pack("RANDOM")};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];
constexpr int kUserFunction = 28;
constexpr int kLastConstant = 10;  // indices above take a bracketed argument

enum : int {
  fnExp = 11, fnSin, fnCos, fnArcTan, fnAbs, fnFrac, fnArcSin, fnArcCos, fnLn, fnLog, fnSqr, fnSqrt,
  fnRound, fnTrunc, fnCeiling, fnFloor, fnRandom
};

constexpr long double kTwo63 = 9223372036854775808.0L;

inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
inline bool IsLetter(char c) { c = Upper(c); return c >= 'A' && c <= 'Z'; }

// |base| ^ exponent for a positive base; small integer exponents by repeated squaring (exact where
// the result is representable, and much quicker than the general power).
long double PositivePower(long double base, long double exponent) {
  if (exponent == std::trunc(exponent) && std::fabs(exponent) <= 64) {
    long long n = static_cast<long long>(exponent);
    bool inverse = n < 0;
    if (inverse) n = -n;
    long double r = 1, b = base;
    while (n) {
      if (n & 1) r *= b;
      n >>= 1;
      if (n) b *= b;
    }
    return inverse ? 1 / r : r;
  }
  return std::pow(base, exponent);
}

}  // namespace

TzCalc::TzCalc(TComponent* Owner) : TComponent(Owner) {
  line_.str().reserve(MaxLineLength + 2);
  line_ = "0";
  p_ = line_.c_str();
  len_ = 1;
  rng_.seed(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            reinterpret_cast<uintptr_t>(this));
}

void TzCalc::Fault() {
  result_ = TzcOverFlow;
  fault_ = true;
}

// A factor's value rounded to double; a value outside the double range abandons the evaluation.
Extended TzCalc::Checked(Extended v) {
  double d = static_cast<double>(v);
  if (!std::isfinite(d)) {
    Fault();
    return 0;
  }
  return d;
}

char TzCalc::SkipBlanks() {
  while (p_[pos_] == ' ') ++pos_;
  return p_[pos_];
}

void TzCalc::SetCalcLine(const AnsiString& text) {
  if (text.IsEmpty()) line_.str().assign(1, '0');
  else line_.str().assign(text.data(), static_cast<std::size_t>(text.Length()));
  p_ = line_.c_str();
  len_ = line_.Length();
  pos_ = 0;
  result_ = TzcOK;
  fault_ = false;

  Extended value = 0;
  if (len_ > MaxLineLength) {
    // Refused whole rather than evaluated in part; the position is the first character beyond the limit
    // (the start of a multi-byte character that straddles it, so that a mark put there splits no character).
    pos_ = MaxLineLength;
    while (pos_ > 0 && (static_cast<unsigned char>(p_[pos_]) & 0xC0) == 0x80) --pos_;
    Fail(TzcOverFlow);
  } else {
    value = Expression();
    if (result_ == TzcOK) {
      char c = SkipBlanks();
      if (pos_ < len_) Fail(c == ')' ? TzcLeftPar : TzcNumberMissing);
    }
    if (fault_) value = 0;
  }

  if (PushResult) {
    std::memmove(&regs_[1], &regs_[0], sizeof(Extended) * (RegisterCount - 1));
    regs_[0] = value;
  }
  last_ = value;
  where_ = static_cast<uint8_t>((pos_ < len_ ? pos_ : len_) + 1);

  if (result_ != TzcOK && OnError) OnError(this, line_, where_);
  if (result_ == TzcOK && OnOK) OnOK(this);
}

Extended TzCalc::Expression() {
  Extended value = (SkipBlanks() == '-') ? 0 : Term();
  while (result_ == TzcOK) {
    char c = SkipBlanks();
    if (c != '+' && c != '-') break;
    ++pos_;
    Extended t = Term();
    value = (c == '+') ? value + t : value - t;
    if (!std::isfinite(value)) {
      Fault();
      break;
    }
  }
  return value;
}

Extended TzCalc::Term() {
  Extended value = Factor();
  for (;;) {
    char c = SkipBlanks();
    if (c != '*' && c != '/' && c != '^') break;
    if (result_ != TzcOK) break;
    ++pos_;
    Extended f = Factor();
    if (fault_) break;
    // A factor that failed still takes part with its partial value (2*(1+2 leaves 6, 2*-3 leaves 0);
    // the term stops after it.
    if (c == '*') {
      value *= f;
    } else if (c == '/') {
      if (f == 0) {
        Fail(TzcDivZero);
        break;
      }
      value /= f;
    } else {
      value = Power(value, f);
    }
    if (!std::isfinite(value)) {
      Fault();
      break;
    }
    if (result_ != TzcOK) break;
  }
  return value;
}

Extended TzCalc::Power(Extended base, Extended exponent) {
  if (exponent == 0) return base == 0 ? 0 : 1;
  if (base == 0) {
    if (exponent < 0) {
      Fail(TzcDivZero);
    }
    return 0;
  }
  if (base > 0) return PositivePower(base, exponent);
  // A negative base has a real power only for an integer exponent; its sign follows the parity.
  if (exponent != std::trunc(exponent)) {
    Fail(TzcDivZero);
    return 0;
  }
  Extended r = PositivePower(-base, exponent);
  bool odd = std::fabs(exponent) < 18446744073709551616.0L && std::fmod(exponent, 2.0L) != 0;
  return odd ? -r : r;
}

Extended TzCalc::Bracket() {
  if (SkipBlanks() != '(') Fail(TzcLeftPar);
  if (pos_ < len_) ++pos_;
  if (result_ != TzcOK) return 0;
  Extended value = Expression();
  if (result_ == TzcOK) {
    if (SkipBlanks() != ')') Fail(TzcRightPar);
    else ++pos_;
  }
  return value;
}

Extended TzCalc::Number_() {
  const int start = pos_;
  // Up to 19 digits are gathered exactly in an integer and scaled once; longer numbers digit by digit.
  static constexpr long double kPow10[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                           1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L};
  uint64_t mantissa = 0;
  int digits = 0, decimals = 0;
  bool point = false;
  for (int i = pos_;; ++i) {
    char c = p_[i];
    if (IsDigit(c)) {
      if (++digits > 19) break;
      mantissa = mantissa * 10 + static_cast<uint64_t>(c - '0');
      if (point) ++decimals;
    } else if ((c == '.' || c == ',') && !point) {
      point = true;
    } else {
      if (digits == 0) break;
      pos_ = i;
      return static_cast<Extended>(mantissa) / kPow10[decimals];
    }
  }
  Extended value = 0;
  bool any = false;
  while (IsDigit(p_[pos_])) {
    value = value * 10 + (p_[pos_] - '0');
    ++pos_;
    any = true;
  }
  if (p_[pos_] == '.' || p_[pos_] == ',') {
    ++pos_;
    Extended f = 0.1L;
    while (IsDigit(p_[pos_])) {
      value += (p_[pos_] - '0') * f;
      f /= 10;
      ++pos_;
      any = true;
    }
  }
  if (!any) {
    pos_ = start;
    Fail(TzcNumberMissing);
    return 0;
  }
  return value;
}

int TzCalc::ReadName() {
  char buf[10];
  int n = 0;
  for (char c = p_[pos_]; IsLetter(c) || c == '_'; c = p_[++pos_])
    if (n < 10) buf[n++] = Upper(c);
  name_.str().assign(buf, static_cast<std::size_t>(n));
  if (n <= 8) {
    uint64_t key = 0;
    std::memcpy(&key, buf, static_cast<std::size_t>(n));  // little-endian: first letter in the low byte
    for (int i = 0; i < kNameCount; ++i)
      if (kNames[i] == key) return i;
  }
  Fail(TzcFunctionMissing);
  if (OnFindUserFunc) {
    bool found = false;
    try {
      found = OnFindUserFunc(this, name_);
    } catch (...) {
      Fault();
      return -1;
    }
    if (found) {
      result_ = TzcOK;
      return kUserFunction;
    }
  }
  return -1;
}

Extended TzCalc::Factor() {
  char c = SkipBlanks();
  if (c == '(') return Checked(Bracket());
  if (!IsLetter(c)) return Checked(Number_());
  int index = ReadName();
  if (result_ != TzcOK) return 0;
  Extended x = 0;
  if (index > kLastConstant) {
    x = Checked(Bracket());
    if (fault_) return 0;
  }
  // Also after a failed argument: SQRT(4 leaves 2 (the error stays the bracket's).
  return Checked(Function(index, x));
}

bool TzCalc::ToInt64(Extended x, long long& out) {
  if (!(x > -kTwo63 - 1) || !(x < kTwo63)) {
    Fail(TzcOverFlow);
    return false;
  }
  out = static_cast<long long>(x);
  return true;
}

Extended TzCalc::Function(int index, Extended x) {
  long long n = 0;
  switch (index) {
    case fnExp: return std::exp(x);
    case fnSin: return std::fabs(x) >= kTwo63 ? 0 : std::sin(x);
    case fnCos: return std::fabs(x) >= kTwo63 ? 0 : std::cos(x);
    case fnArcTan: return std::atan(x);
    case fnAbs: return std::fabs(x);
    case fnFrac: return x - std::trunc(x);
    case fnArcSin:
    case fnArcCos:
      if (x < -1 || x > 1) {
        Fail(TzcDivZero);
        return 0;
      }
      return index == fnArcSin ? std::asin(x) : std::acos(x);
    case fnLn:
    case fnLog:
      if (x <= 0) {
        Fail(TzcDivZero);
        return 0;
      }
      return index == fnLn ? std::log(x) : std::log10(x);
    case fnSqr: return x * x;
    case fnSqrt:
      if (x < 0) {
        Fail(TzcDivZero);
        return 0;
      }
      return std::sqrt(x);
    case fnRound:
      if (!ToInt64(x, n)) return 0;
      return static_cast<Extended>(std::llrint(x));  // current rounding mode: halves to even
    case fnTrunc:
      if (!ToInt64(x, n)) return 0;
      return static_cast<Extended>(n);
    case fnCeiling:
      if (!ToInt64(x, n)) return 0;
      if (x - std::trunc(x) > 0) ++n;
      return static_cast<Extended>(n);
    case fnFloor:
      if (x - std::trunc(x) < 0) x -= 1;
      if (!ToInt64(x, n)) return 0;
      return static_cast<Extended>(n);
    case fnRandom:
      if (x == 0) return std::uniform_real_distribution<double>(0.0, 1.0)(rng_);
      if (!ToInt64(x, n)) return 0;
      n = std::llrint(x);
      if (n <= 0) return 0;
      return static_cast<Extended>(std::uniform_int_distribution<long long>(0, n - 1)(rng_));
    case kUserFunction:
      if (!OnUserFunc) return x;
      try {
        return OnUserFunc(this, name_, x);
      } catch (...) {
        Fault();
        return 0;
      }
    case 9: return 3.14159265358979323846;  // the double nearest pi
    case 10: return 2.71828182845904523536;  // the double nearest e
    default: return regs_[index];  // 0..8: the registers
  }
}

Extended TzCalc::RegisterNum(int slot) const {
  return (slot >= 0 && slot < RegisterCount) ? regs_[slot] : 0;
}

void TzCalc::SetRegisterNum(int slot, Extended v) {
  if (slot >= 0 && slot < RegisterCount) regs_[slot] = v;
}

AnsiString TzCalc::FormatValue(Extended v) {
  AnsiString out;
  if (FormatFloatPattern(FormatLine.IsEmpty() ? AnsiString("%e") : FormatLine, v, out)) return out;
  TzCalcResult saved = result_;
  result_ = TzcFormatError;
  if (OnError) OnError(this, FormatLine, 0);
  result_ = saved;
  return AnsiString();
}

AnsiString TzCalc::Number() { return FormatValue(last_); }

AnsiString TzCalc::RegisterText(int slot) { return FormatValue(RegisterNum(slot)); }
