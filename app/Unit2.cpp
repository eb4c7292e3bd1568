#include "app/Unit2.h"

TForm2* Form2 = nullptr;

TForm2::TForm2(TComponent* Owner) : TForm(Owner) {
  Name = "Form2";
  SetCaption("Media");
  resize(480, 360);
  Position = poScreenCenter;
}
