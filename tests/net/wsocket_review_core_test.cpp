// The socket component: closing with input left unread, and further close and send-queue cases.
#include "NetTestUtil.h"
#include "net/WSocketCloser.h"

#include <gtest/gtest.h>

// The peer says something the client never reads, then reads slowly: a graceful Close must still
// deliver everything, whether the bytes already sit in the kernel or still in the socket's queue.
TEST(WSocketClose, UnreadInputDoesNotTurnCloseIntoAReset) {
  const std::string payload = RandomBytes(8 * 1024 * 1024, 11);
  for (bool queued : {false, true}) {
    SCOPED_TRACE(queued ? "close with the queue still full" : "close once the queue is drained");
    int port = FreeTcpPort();
    Peer peer({"talksink", QString::number(port)});
    ASSERT_TRUE(peer.Ready());
    TWSocket s(nullptr);
    Trace t;
    t.Attach(s);
    bool sent = false, gotData = false;
    int queuedAtClose = -1;
    s.OnDataAvailable = [&](TObject*, WORD) {  // reads nothing
      gotData = true;
      if (queued && s.State() == wsConnected) {
        queuedAtClose = s.BufferedByteCount();
        s.Close();
      }
    };
    s.OnSessionConnected = [&](TObject*, WORD) { s.Send(payload.data(), static_cast<int>(payload.size())); };
    s.OnDataSent = [&](TObject*, WORD) { sent = s.BufferedByteCount() == 0; };
    ConnectTo(s, port);
    if (queued) {
      ASSERT_TRUE(PumpUntil([&] { return t.closedCount == 1; }));
      EXPECT_GT(queuedAtClose, 0);
    } else {
      ASSERT_TRUE(PumpUntil([&] { return sent && gotData; }));
      s.Close();
    }
    std::string line;
    ASSERT_TRUE(PumpUntil([&] { return !(line = peer.Line(20)).empty(); }, 20000));
    EXPECT_EQ(line, std::to_string(payload.size()) + " " + Sha256(payload));
    ASSERT_TRUE(PumpUntil([] { return WSocketBackgroundCloses() == 0; }));
  }
}
