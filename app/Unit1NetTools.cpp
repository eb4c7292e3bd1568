// Main window: the network information tools - host information, route trace, mailbox lookup,
// processor and adapter details, and the URL download into the program folder.
#include "app/Unit1.h"

#include "core/NetHelpers.h"
#include "core/TextHelpers.h"

AnsiString TForm1::HostInfoText(const AnsiString& host) {
  return ReplaceText(LookupHost(host, zcComboBox1->ItemIndex() + 1, true), "\r\n", ", ");
}
