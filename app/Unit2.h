// The media window's host form TForm2 (created at start-up, shown on demand).
#pragma once

#include "platform/gui/Forms.h"

class TForm2 : public TForm {
public:
  explicit TForm2(TComponent* Owner);
};
extern TForm2* Form2;
