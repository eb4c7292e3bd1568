// TzcCustomListBox: the list box with the frame styles of the framed edit.
#pragma once

#include "controls/FramedArea.h"
#include "platform/gui/StdCtrls.h"

class TzcCustomListBox : public TzcFramedArea<TListBox> {
public:
  TzcCustomListBox(TComponent* Owner, QWidget* Parent);
  int Columns = 0;
};
