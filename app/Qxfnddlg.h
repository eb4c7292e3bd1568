// The find dialog Tqxfind for the main window's text area: plain, whole-word and "qxre:" searches up and down.
#pragma once

#include "platform/gui/ExtCtrls.h"
#include "platform/gui/Forms.h"
#include "platform/gui/StdCtrls.h"

class Tqxfind : public TForm {
public:
  explicit Tqxfind(TComponent* Owner);
  ~Tqxfind() override;

  TPanel* Panel1;
  TLabel* Label1;
  TComboBox* fndtxt;
  TCheckBox* mtchcase;
  TCheckBox* mtchwhwrd;
  TCheckBox* regexp;
  TRadioGroup* dirgrp;
  TBitBtn* BitBtn1;
  TBitBtn* BitBtn2;
  TLabel* Label2;
  TMemo* Memox;

  // Shows the dialog modally for a memo and searches once on OK.
  void ShowFindDialog(TMemo* memo);
  // One search step in a memo or edit: selects the next match, or asks whether to start again.
  bool FindAgain(TControlBase* control);

  void BitBtn1Click(TObject* Sender);
  void regexpClick(TObject* Sender);
  void FormShow(TObject* Sender);
  void fndtxtChange(TObject* Sender);
  void mtchwhwrdClick(TObject* Sender);
  void dirgrpClick(TObject* Sender);

  // The text of the last search (empty until the first).
  AnsiString LastFindText;

private:
  void fndtxtKeyDown(TObject* Sender, WORD& Key, TShiftState Shift);
  bool updating_ = false;
};
extern Tqxfind* qxfind;
