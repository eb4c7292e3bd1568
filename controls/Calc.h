// TzCalc: the non-visual expression calculator with its register stack, functions and events.
#pragma once

#include "platform/Classes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <random>

using Extended = long double;

enum TzCalcResult : uint8_t {
  TzcOK,
  TzcNumberMissing,
  TzcFunctionMissing,
  TzcLeftPar,
  TzcRightPar,
  TzcDivZero,
  TzcOverFlow,
  TzcFormatError
};

using TCalcErrorEvent = std::function<void(TObject* Sender, const AnsiString& CalcLine, uint8_t Where)>;
using TFindUserFunc = std::function<bool(TObject* Sender, const AnsiString& FuncName)>;
using TUserFunc = std::function<Extended(TObject* Sender, const AnsiString& FuncName, Extended FuncValue)>;

// Evaluates one line of arithmetic per assignment to CalcLine:
//   + - (lowest), * / ^ (one level, left to right: 2*3^2 = 36, 2^3^2 = 64), brackets, numbers with
//   '.' or ',' as decimal point (no sign, no exponent), the registers A B C D F G H I J, PI and E,
//   EXP SIN COS ARCTAN ABS FRAC ARCSIN ARCCOS LN LOG SQR SQRT ROUND TRUNC CEILING FLOOR RANDOM
//   taking a bracketed argument, and user functions through OnFindUserFunc / OnUserFunc.
// Sums and products are kept in extended precision; each factor is rounded to double.
// Each result (also that of a failed line) is pushed onto the registers: A is the newest, J the oldest.
// Exactly one of OnError / OnOK fires per assignment, before the assignment returns.
// Handlers may evaluate lines of their own with the calculator (the line they were called from goes
// on afterwards), and OnError and OnOK may free it.
class TzCalc : public TComponent {
public:
  static constexpr int MaxLineLength = 254;
  static constexpr int RegisterCount = 9;

  explicit TzCalc(TComponent* Owner);
  ~TzCalc() override;

  // The line last evaluated ("0" for an empty one). Assigning evaluates.
  AnsiString CalcLine() const { return line_; }
  void SetCalcLine(const AnsiString& text);

  TzCalcResult CalcResult() const { return result_; }
  // 1-based position of the scan; after an error, the position reported with it (at most length + 1).
  uint8_t WhereIsLastError() const { return where_; }

  // Pattern for the text results; empty means "%e".
  AnsiString FormatLine;
  // Push each result onto the registers.
  bool PushResult = true;

  // The last result as text through FormatLine. A bad pattern fires OnError(Self, FormatLine, 0)
  // with CalcResult = TzcFormatError for the time of the event, and gives "".
  AnsiString Number();
  Extended NumberNum() const { return last_; }

  // Registers by slot: 0 = A, 1 = B, 2 = C, 3 = D, 4 = F, 5 = G, 6 = H, 7 = I, 8 = J.
  Extended RegisterNum(int slot) const;
  void SetRegisterNum(int slot, Extended v);
  AnsiString RegisterText(int slot);

  AnsiString RegisterA() { return RegisterText(0); }
  AnsiString RegisterB() { return RegisterText(1); }
  AnsiString RegisterC() { return RegisterText(2); }
  AnsiString RegisterD() { return RegisterText(3); }
  AnsiString RegisterF() { return RegisterText(4); }
  AnsiString RegisterG() { return RegisterText(5); }
  AnsiString RegisterH() { return RegisterText(6); }
  AnsiString RegisterI() { return RegisterText(7); }
  AnsiString RegisterJ() { return RegisterText(8); }
  Extended RegisterANum() const { return regs_[0]; }
  Extended RegisterBNum() const { return regs_[1]; }
  Extended RegisterCNum() const { return regs_[2]; }
  Extended RegisterDNum() const { return regs_[3]; }
  Extended RegisterFNum() const { return regs_[4]; }
  Extended RegisterGNum() const { return regs_[5]; }
  Extended RegisterHNum() const { return regs_[6]; }
  Extended RegisterINum() const { return regs_[7]; }
  Extended RegisterJNum() const { return regs_[8]; }
  void SetRegisterANum(Extended v) { regs_[0] = v; }
  void SetRegisterBNum(Extended v) { regs_[1] = v; }
  void SetRegisterCNum(Extended v) { regs_[2] = v; }
  void SetRegisterDNum(Extended v) { regs_[3] = v; }
  void SetRegisterFNum(Extended v) { regs_[4] = v; }
  void SetRegisterGNum(Extended v) { regs_[5] = v; }
  void SetRegisterHNum(Extended v) { regs_[6] = v; }
  void SetRegisterINum(Extended v) { regs_[7] = v; }
  void SetRegisterJNum(Extended v) { regs_[8] = v; }

  TFindUserFunc OnFindUserFunc;
  TUserFunc OnUserFunc;
  TCalcErrorEvent OnError;
  TNotifyEvent OnOK;

private:
  // The scanner and parser are internal (hidden), so the compiler may inline them into each other
  // even in position-independent code.
#define VV_CALC_INTERNAL __attribute__((visibility("hidden")))
  VV_CALC_INTERNAL char SkipBlanks();
  // The first error of a line is the one reported; later checks on its partial values keep it.
  void Fail(TzCalcResult r) {
    if (result_ == TzcOK) result_ = r;
  }
  VV_CALC_INTERNAL void Fault();
  VV_CALC_INTERNAL Extended Checked(Extended v);
  VV_CALC_INTERNAL Extended Factor();
  VV_CALC_INTERNAL Extended Term();
  VV_CALC_INTERNAL Extended Expression();
  VV_CALC_INTERNAL Extended Bracket();
  VV_CALC_INTERNAL Extended Number_();
  VV_CALC_INTERNAL int ReadName();
  VV_CALC_INTERNAL Extended Power(Extended base, Extended exponent);
  VV_CALC_INTERNAL Extended UserFunction(const AnsiString& name, Extended x);
  VV_CALC_INTERNAL bool ToInt64(Extended x, long long& out);
#undef VV_CALC_INTERNAL
  AnsiString FormatValue(Extended v);
  // The registers, constants and functions known by name (Calc.cpp).
  friend struct TzCalcBuiltins;
  // The scan of a line kept over a handler that evaluates lines with this calculator (Calc.cpp).
  struct TScanKeeper;
  // False once the calculator is destroyed: an event handler may free it.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  AnsiString line_;  // without the end mark; the scan stops at its terminating NUL
  const char* p_ = nullptr;
  int len_ = 0;
  int pos_ = 0;  // 0-based scan position
  TzCalcResult result_ = TzcOK;
  bool fault_ = false;  // a value left the number range: the evaluation is abandoned
  uint8_t where_ = 1;
  Extended last_ = 0;
  Extended regs_[RegisterCount] = {};
  AnsiString name_;  // the last name read, upper-cased, at most 10 characters
  std::mt19937_64 rng_;
};
