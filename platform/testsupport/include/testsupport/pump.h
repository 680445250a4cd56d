// Waiting in a test on a thread that has a message queue: its messages are dispatched while the
// test waits, as the thread's own loop would.
#pragma once

#include <chrono>

#include "win32/message.h"

namespace vlt::test {

// Dispatches every message the thread's queue holds now.
inline void PumpMessages() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

// Pumps the thread's messages until done() holds, looking again at each message and every
// `step` milliseconds; false when `ms` passed first (only a failing test waits that long).
template <class F>
bool PumpUntil(F done, int ms = 20000, int step = 2) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    PumpMessages();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(step), QS_ALLINPUT);
  }
  return true;
}

// Pumps the thread's messages for `ms` milliseconds.
inline void PumpFor(int ms) { PumpUntil([] { return false; }, ms); }

}  // namespace vlt::test
