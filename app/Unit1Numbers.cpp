// Main window: the numbers-game search and the expression simplifier, evaluated through zCalc1.
#include "app/Unit1.h"

#include "app/KeepPainted.h"
#include "app/NumbersGame.h"

namespace {

TEvaluate WindowEvaluator(TForm1* form) {
  return [form](const AnsiString& expression, long double& value) {
    form->EvaluateExpression(expression);
    if (form->CalcState != 1) return false;
    value = form->zCalc1->NumberNum();
    return true;
  };
}

}  // namespace

void TForm1::SolveCountdown() {
  Timer1->SetEnabled(false);  // the colour picker must not interrupt the search
  TCountdownSolver solver(WindowEvaluator(this));
  solver.OnProgress = [this](const AnsiString& status) {
    StatusBar1->SetPanelText(0, status);
    KeepWindowPainted();
    return !Closing;
  };
  const TCountdownResult r = solver.Solve(NumbersGame);
  // A window closed during the search keeps its timers stopped.
  if (!Closing) Timer1->SetEnabled(true);
  Memo1->SetSelText(TCountdownSolver::AnswerLine(r));
}

AnsiString TForm1::SimplifyExpression(const AnsiString& expression) {
  return TCountdownSolver(WindowEvaluator(this)).Simplify(expression);
}
