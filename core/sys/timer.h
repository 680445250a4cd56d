// The per-thread timer scheduler behind Sys.Timer: one 100 ms thread timer per thread, shared by
// every timer of that thread; each entry counts ticks of exactly 100 ms and fires when its
// interval is used up (the remainder carries over). Callbacks run on the thread's loop and get
// the timer id as their one argument.
#pragma once

#include "VeltraneCoreSys.h"

namespace vlt::core {

// Adds a timer on this thread; returns its id (1, 2, 3, ... per scheduler). owner tags the entry so
// that an owner can remove exactly the timers it made (0: nobody's).
LONG AddTimer(IDispatch* callback, LONG interval, bool oneShot, ULONG_PTR owner = 0);
// Removes the timer with that id, if the thread has it; clears the scheduler when it is empty.
void RemoveTimer(LONG id);
// Removes the timer only while it still belongs to owner (ids restart at 1 after a scheduler ends).
void RemoveTimerOf(LONG id, ULONG_PTR owner);
// How many timers this thread has (tests).
size_t TimerCount();

}  // namespace vlt::core
