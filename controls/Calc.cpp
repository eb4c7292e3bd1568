// TzCalc: recursive-descent evaluation over the line's bytes, without allocation or exceptions
// on the normal path (the numbers-game solver evaluates millions of lines).
#include "controls/Calc.h"

#include "controls/FloatFormat.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace {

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

// ---- the names the calculator knows ----

// What a name stands for: a register, a constant, or a function of one bracketed argument.
enum class TNameKind : uint8_t { Register, Constant, Function };

// The value of each name; a function's argument comes in x (0 for registers and constants).
struct TzCalcBuiltins {
  using TFn = Extended (*)(TzCalc& calc, Extended x);

  // The register of one slot.
  template <int Slot>
  static Extended Register(TzCalc& c, Extended) { return c.regs_[Slot]; }
  static Extended Pi(TzCalc&, Extended) { return 3.14159265358979323846; }  // the double nearest pi
  static Extended E(TzCalc&, Extended) { return 2.71828182845904523536; }   // the double nearest e
  static Extended Exp(TzCalc&, Extended x) { return std::exp(x); }
  // Beyond 2^63 the processor's argument reduction gives up: the result is 0.
  static Extended Sin(TzCalc&, Extended x) { return std::fabs(x) >= kTwo63 ? 0 : std::sin(x); }
  static Extended Cos(TzCalc&, Extended x) { return std::fabs(x) >= kTwo63 ? 0 : std::cos(x); }
  static Extended ArcTan(TzCalc&, Extended x) { return std::atan(x); }
  static Extended Abs(TzCalc&, Extended x) { return std::fabs(x); }
  static Extended Frac(TzCalc&, Extended x) { return x - std::trunc(x); }
  static Extended ArcSin(TzCalc& c, Extended x) { return InUnitRange(c, x) ? std::asin(x) : 0; }
  static Extended ArcCos(TzCalc& c, Extended x) { return InUnitRange(c, x) ? std::acos(x) : 0; }
  static Extended Ln(TzCalc& c, Extended x) { return Positive(c, x) ? std::log(x) : 0; }
  static Extended Log(TzCalc& c, Extended x) { return Positive(c, x) ? std::log10(x) : 0; }
  static Extended Sqr(TzCalc&, Extended x) { return x * x; }
  static Extended Sqrt(TzCalc& c, Extended x) {
    if (x < 0) {
      c.Fail(TzcDivZero);
      return 0;
    }
    return std::sqrt(x);
  }
  static Extended Round(TzCalc& c, Extended x) {
    long long n = 0;
    if (!c.ToInt64(x, n)) return 0;
    return static_cast<Extended>(std::llrint(x));  // current rounding mode: halves to even
  }
  static Extended Trunc(TzCalc& c, Extended x) {
    long long n = 0;
    if (!c.ToInt64(x, n)) return 0;
    return static_cast<Extended>(n);
  }
  static Extended Ceiling(TzCalc& c, Extended x) {
    long long n = 0;
    if (!c.ToInt64(x, n)) return 0;
    if (x - std::trunc(x) > 0) ++n;
    return static_cast<Extended>(n);
  }
  static Extended Floor(TzCalc& c, Extended x) {
    long long n = 0;
    if (x - std::trunc(x) < 0) x -= 1;
    if (!c.ToInt64(x, n)) return 0;
    return static_cast<Extended>(n);
  }
  static Extended Random(TzCalc& c, Extended x) {
    if (x == 0) return std::uniform_real_distribution<double>(0.0, 1.0)(c.rng_);
    long long n = 0;
    if (!c.ToInt64(x, n)) return 0;
    n = std::llrint(x);
    if (n <= 0) return 0;
    return static_cast<Extended>(std::uniform_int_distribution<long long>(0, n - 1)(c.rng_));
  }

private:
  // The domain rules: outside them the result is 0 with a division-by-zero error.
  static bool InUnitRange(TzCalc& c, Extended x) {
    if (!(x < -1 || x > 1)) return true;
    c.Fail(TzcDivZero);
    return false;
  }
  static bool Positive(TzCalc& c, Extended x) {
    if (!(x <= 0)) return true;
    c.Fail(TzcDivZero);
    return false;
  }
};

namespace {

struct TNameEntry {
  const char* Name;  // upper case, compared after upper-casing the text
  TNameKind Kind;
  TzCalcBuiltins::TFn Function;
};

using B = TzCalcBuiltins;
constexpr TNameKind kConst = TNameKind::Constant, kFn = TNameKind::Function;

// The registers' names by slot.
constexpr const char* kRegisterNames[] = {"A", "B", "C", "D", "F", "G", "H", "I", "J"};
static_assert(sizeof kRegisterNames / sizeof kRegisterNames[0] == TzCalc::RegisterCount);
template <int Slot>
constexpr TNameEntry Reg() {
  return {kRegisterNames[Slot], TNameKind::Register, &B::Register<Slot>};
}

// The registers first (in slot order), then the constants, then the functions.
constexpr TNameEntry kNames[] = {
    Reg<0>(), Reg<1>(), Reg<2>(), Reg<3>(), Reg<4>(), Reg<5>(), Reg<6>(), Reg<7>(), Reg<8>(),
    {"PI", kConst, &B::Pi},        {"E", kConst, &B::E},
    {"EXP", kFn, &B::Exp},         {"SIN", kFn, &B::Sin},          {"COS", kFn, &B::Cos},
    {"ARCTAN", kFn, &B::ArcTan},   {"ABS", kFn, &B::Abs},          {"FRAC", kFn, &B::Frac},
    {"ARCSIN", kFn, &B::ArcSin},   {"ARCCOS", kFn, &B::ArcCos},    {"LN", kFn, &B::Ln},
    {"LOG", kFn, &B::Log},         {"SQR", kFn, &B::Sqr},          {"SQRT", kFn, &B::Sqrt},
    {"ROUND", kFn, &B::Round},     {"TRUNC", kFn, &B::Trunc},      {"CEILING", kFn, &B::Ceiling},
    {"FLOOR", kFn, &B::Floor},     {"RANDOM", kFn, &B::Random},
};
constexpr int kNameCount = sizeof kNames / sizeof kNames[0];
// The index a name found through OnFindUserFunc stands for.
constexpr int kUserFunction = kNameCount;

constexpr bool SameName(const char* a, const char* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return *a == *b;
}

// The table's rules, checked by the compiler: names of 1 to 8 upper-case letters (so that each packs
// into one 64-bit key), no name twice, the registers A to J without E first, in slot order, then the
// constants, then the functions.
constexpr bool NameTableIsSound() {
  int slot = 0;
  TNameKind last = TNameKind::Register;
  for (int i = 0; i < kNameCount; ++i) {
    const TNameEntry& e = kNames[i];
    int length = 0;
    for (const char* c = e.Name; *c; ++c, ++length)
      if (*c < 'A' || *c > 'Z') return false;
    if (length < 1 || length > 8 || e.Kind < last) return false;
    last = e.Kind;
    if (e.Kind == TNameKind::Register && (slot >= TzCalc::RegisterCount || !SameName(e.Name, kRegisterNames[slot++])))
      return false;
    for (int j = 0; j < i; ++j)
      if (SameName(kNames[j].Name, e.Name)) return false;
  }
  return slot == TzCalc::RegisterCount;
}
static_assert(NameTableIsSound(), "the calculator's name table breaks its rules");

// Names packed into 64-bit words (up to 8 upper-case letters, first letter in the low byte).
constexpr uint64_t Pack(const char* s) {
  uint64_t v = 0;
  for (int i = 0; s[i] && i < 8; ++i) v |= static_cast<uint64_t>(static_cast<unsigned char>(s[i])) << (8 * i);
  return v;
}

struct TNameKeys {
  uint64_t Key[kNameCount];
};
constexpr TNameKeys kKeys = [] {
  TNameKeys k{};
  for (int i = 0; i < kNameCount; ++i) k.Key[i] = Pack(kNames[i].Name);
  return k;
}();

}  // namespace

// The scan of the line being evaluated, kept over an owner's handler that may evaluate lines of
// its own with this calculator (a user function defined by an expression): the line goes on where
// it stood once the handler returns or throws.
struct TzCalc::TScanKeeper {
  explicit TScanKeeper(TzCalc& c)
      : calc(c), line(c.line_), name(c.name_), pos(c.pos_), result(c.result_), fault(c.fault_) {}
  ~TScanKeeper() {
    calc.line_.str().assign(line.str());
    calc.p_ = calc.line_.c_str();
    calc.len_ = calc.line_.Length();
    calc.name_ = name;
    calc.pos_ = pos;
    calc.result_ = result;
    calc.fault_ = fault;
  }
  TzCalc& calc;
  const AnsiString line, name;
  const int pos;
  const TzCalcResult result;
  const bool fault;
};

TzCalc::~TzCalc() { *alive_ = false; }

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

  if (result_ != TzcOK && OnError) {
    const AnsiString line = line_;  // stays the failed line whatever lines the handler evaluates
    OnError(this, line, where_);
    return;  // one event per line (a line the handler evaluated told its own); the handler may free it
  }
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
  // The next operator is looked for (blanks skipped) before an error stops the term, so an error
  // is reported where the scan stood; an abandoned evaluation scans no further.
  while (!fault_) {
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
      if (f == 0) Fail(TzcDivZero);
      else value /= f;
    } else {
      value = Power(value, f);
    }
    if (!std::isfinite(value)) Fault();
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
  if (pos_ < len_) {
    // Past the whole character, so that a mark put after it splits no multi-byte character.
    const bool lead = (static_cast<unsigned char>(p_[pos_]) & 0xC0) == 0xC0;
    ++pos_;
    if (lead)
      while (pos_ < len_ && (static_cast<unsigned char>(p_[pos_]) & 0xC0) == 0x80) ++pos_;
  }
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
      if (kKeys.Key[i] == key) return i;
  }
  Fail(TzcFunctionMissing);
  if (OnFindUserFunc) {
    bool found = false;
    try {
      TScanKeeper keep(*this);
      found = OnFindUserFunc(this, keep.name);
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
  // The function's own name: the argument may read names of its own.
  AnsiString name;
  if (index == kUserFunction) name = name_;
  Extended x = 0;
  if (index == kUserFunction || kNames[index].Kind == TNameKind::Function) {
    x = Checked(Bracket());
    if (fault_) return 0;
  }
  // Also after a failed argument: SQRT(4 leaves 2 (the error stays the bracket's).
  return Checked(index == kUserFunction ? UserFunction(name, x) : kNames[index].Function(*this, x));
}

bool TzCalc::ToInt64(Extended x, long long& out) {
  if (!(x > -kTwo63 - 1) || !(x < kTwo63)) {
    Fail(TzcOverFlow);
    return false;
  }
  out = static_cast<long long>(x);
  return true;
}

Extended TzCalc::UserFunction(const AnsiString& name, Extended x) {
  if (!OnUserFunc) return x;
  try {
    TScanKeeper keep(*this);
    return OnUserFunc(this, name, x);
  } catch (...) {
    Fault();
    return 0;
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
  const TzCalcResult saved = result_;
  result_ = TzcFormatError;
  if (OnError) {
    const std::shared_ptr<bool> alive = alive_;
    const AnsiString pattern = FormatLine;  // the pattern that failed, whatever the handler makes of it
    OnError(this, pattern, 0);
    if (!*alive) return AnsiString();  // the handler freed the calculator
  }
  // A line the handler evaluated keeps its own outcome.
  if (result_ == TzcFormatError) result_ = saved;
  return AnsiString();
}

AnsiString TzCalc::Number() { return FormatValue(last_); }

AnsiString TzCalc::RegisterText(int slot) { return FormatValue(RegisterNum(slot)); }
