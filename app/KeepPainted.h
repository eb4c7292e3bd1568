// KeepWindowPainted: lets the window repaint during a long computation on the GUI thread.
#pragma once

#include <QCoreApplication>
#include <QEventLoop>

// Paint and window-system events are handled; keys and clicks wait until the computation ends,
// so no handler can start while one is running.
inline void KeepWindowPainted() { QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents); }
