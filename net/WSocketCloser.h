// Finishing a gracefully closed connection: its unsent bytes go out in the background, then it closes.
#pragma once

#include "net/WinsockLoader.h"

#include <string>

// Takes over a connected, non-blocking descriptor whose owner has closed: sends `pending` as the
// network takes it (watched in the main thread when called there, otherwise in a thread of its own
// that outlives any worker; no blocking), then shuts the connection down and closes the
// descriptor. Gives up and closes after timeoutSeconds, or at once on an error.
void WSocketFinishInBackground(TSocket fd, std::string pending, int timeoutSeconds);
// Reads and throws away what the peer sent and nobody read (bounded), so that closing the
// descriptor ends the connection with a FIN: a close with unread input resets the connection and
// the peer loses what it had not received yet.
void WSocketDiscardInput(TSocket fd);
// Connections still being finished (for tests).
int WSocketBackgroundCloses();
