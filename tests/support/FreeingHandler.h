// Handlers that free the control they are called for, for tests of controls freed by their own events.
#pragma once

#include <QObject>
#include <QPointer>

#include <gtest/gtest.h>

// A handler that frees `control` and counts its calls. The handler is held by the control and goes
// with it: what it needs afterwards is copied out first. It fits any event: OnChange, OnClick ...
template <class Control>
auto Freeing(Control*& control, int& calls) {
  return [&control, &calls](auto&&...) {
    int* count = &calls;
    delete control;
    ++*count;
  };
}

// Sets `event` of `control` to a handler that frees it, runs `act` and expects the control gone after
// exactly one call of the handler.
template <class Control, class Event, class Act>
void ExpectFreedByItsHandler(Control*& control, Event& event, Act act, const char* how) {
  int calls = 0;
  event = Freeing(control, calls);
  QPointer<QObject> alive(control);
  act();
  EXPECT_TRUE(alive.isNull()) << how;
  EXPECT_EQ(calls, 1) << how;
}
