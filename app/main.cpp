// Program entry: the application object, the library's start-up, the forms and the message loop.
#include "app/Qxfnddlg.h"
#include "app/Unit1.h"
#include "app/Unit2.h"
#include "core/Qxdlgsrc.h"
#include "core/Startup.h"

#include <cstdlib>

int main(int argc, char** argv) {
  TApplication app(argc, argv);
  int rc = 0;
  try {
    UtilityLibraryInit();
    Application->SetTitle("VE Riro+Ruzaz");
    Application->CreateForm(&Form1);
    Application->CreateForm(&qxgrabstr);
    Application->CreateForm(&Form2);
    Application->CreateForm(&qxfind);
    // For start-up timing: end as soon as the deferred start-up has run (the word list is loaded).
    if (std::getenv("VAVURIVIVA_EXIT_WHEN_STARTED")) {
      QObject::connect(&Form1->Timer3->Timer(), &QTimer::timeout, &app, [] { QCoreApplication::exit(0); },
                       Qt::QueuedConnection);
    }
    rc = Application->Run();
  } catch (const std::exception& e) {
    Application->ShowException(e);
  }
  UtilityLibraryExit();
  return rc;
}
