#include "app/Qxfnddlg.h"

Tqxfind* qxfind = nullptr;

Tqxfind::Tqxfind(TComponent* Owner) : TForm(Owner) {
  Name = "qxfind";
  SetCaption("Find");
  resize(360, 120);
  Position = poMainFormCenter;
}
