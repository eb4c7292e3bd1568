// Qt objects that belong to a thread (hidden windows, socket notifiers), let go of from any thread.
#pragma once

class QObject;

// Deletes obj now when it belongs to the calling thread, to no thread, or to a thread that has
// ended (nothing would ever run there again); otherwise its own thread deletes it from its loop.
void DeleteThreadObject(QObject* obj);
