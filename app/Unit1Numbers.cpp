// Main window: the numbers-game search and the expression simplifier.
#include "app/Unit1.h"

#include "app/BusyWork.h"
#include "app/NumbersGame.h"

namespace {

// The game evaluates its candidates on a calculator of its own, so that what the calculator field
// shows (its result label, its result and CalcUsed) stays as it was; zCalc1's register stack still
// receives every candidate, as if zCalc1 had evaluated them.
class TGameCalculator {
public:
  explicit TGameCalculator(TForm1* form) : form_(form), calc_(nullptr) {
    calc_.FormatLine = form->zCalc1->FormatLine;
    calc_.PushResult = form->zCalc1->PushResult;
    for (int i = 0; i < TzCalc::RegisterCount; ++i) calc_.SetRegisterNum(i, form->zCalc1->RegisterNum(i));
  }
  ~TGameCalculator() {
    for (int i = 0; i < TzCalc::RegisterCount; ++i) form_->zCalc1->SetRegisterNum(i, calc_.RegisterNum(i));
  }
  TGameCalculator(const TGameCalculator&) = delete;
  TGameCalculator& operator=(const TGameCalculator&) = delete;

  TEvaluate Evaluator() {
    return [this](const AnsiString& expression, long double& value) {
      calc_.SetCalcLine(expression);
      form_->CalcState = calc_.CalcResult() == TzcOK ? 1 : 2;
      if (form_->CalcState != 1) return false;
      value = calc_.NumberNum();
      return true;
    };
  }

private:
  TForm1* form_;
  TzCalc calc_;
};

}  // namespace

void TForm1::SolveCountdown() {
  Timer1->SetEnabled(false);  // the colour picker must not interrupt the search
  TCountdownResult r;
  TBusyWork busy(this);
  {
    TGameCalculator calc(this);
    TCountdownSolver solver(calc.Evaluator());
    solver.OnProgress = [this](const AnsiString& status) {
      StatusBar1->SetPanelText(0, status);
      StatusBar1->Repaint();
      return !Closing;
    };
    solver.KeepAlive = [&busy] { return busy.KeepAlive(); };
    r = solver.Solve(NumbersGame);
  }
  // The window closes as soon as this handler has returned: no answer, no timer.
  if (busy.CloseRequested()) return;
  // A window closed during the search keeps its timers stopped.
  if (!Closing) Timer1->SetEnabled(true);
  Memo1->SetSelText(TCountdownSolver::AnswerLine(r));
}

AnsiString TForm1::SimplifyExpression(const AnsiString& expression) {
  TGameCalculator calc(this);
  return TCountdownSolver(calc.Evaluator()).Simplify(expression);
}
