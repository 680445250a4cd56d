// Test helpers: real-time bounded waits that work whichever clock the platform runs on.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "win32/sync.h"

namespace vlt::test {
// True once h is signalled (taken, as a wait would), false after `limit` of real time.
inline bool signalled_within(HANDLE h, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (WaitForSingleObject(h, 0) == WAIT_OBJECT_0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}
inline bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}
}  // namespace vlt::test
