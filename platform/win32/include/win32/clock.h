// The one clock behind every timer, wait, Sleep and tick count of the platform. Production runs on
// the monotonic clock; tests switch to a manual clock and advance it, so that timers fire and
// time-outs expire exactly when the test says.
#pragma once

#include <cstdint>

#include "com/types.h"

namespace vlt::win32 {
// Milliseconds of the current clock (monotonic; the manual clock starts where it is told to).
std::uint64_t clock_now();
// Switches to the manual clock, starting at `start` ms. Waits already in progress keep waiting.
void use_manual_clock(std::uint64_t start = 1000000);
// Moves the manual clock forward and wakes every thread whose time-out or timer is now due.
void advance_clock(std::uint64_t ms);
// Back to the monotonic clock.
void use_system_clock();
bool manual_clock_active();
}  // namespace vlt::win32

DWORD GetTickCount();
ULONGLONG GetTickCount64();
// The local date and time (milliseconds included), from the same clock.
void GetLocalTime(SYSTEMTIME* st);
