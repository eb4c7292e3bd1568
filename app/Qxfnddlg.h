// The find dialog Tqxfind for the main window's text area (created at start-up, shown on demand).
#pragma once

#include "platform/gui/Forms.h"

class Tqxfind : public TForm {
public:
  explicit Tqxfind(TComponent* Owner);
};
extern Tqxfind* qxfind;
