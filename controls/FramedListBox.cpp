// The framed list box.
#include "controls/FramedListBox.h"

TzcCustomListBox::TzcCustomListBox(TComponent* Owner, QWidget* Parent) : TzcFramedArea<TListBox>(Owner, Parent) {}
