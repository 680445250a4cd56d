// Apartment threads and the pumping wait, beyond the COM calls in com/api.h. Tests drive timers and
// time-outs with the manual clock of win32/clock.h (use_manual_clock, advance_clock).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "com/api.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/thread.h"

inline constexpr DWORD COWAIT_WAITALL = 0x1;
inline constexpr DWORD COWAIT_ALERTABLE = 0x2;
inline constexpr DWORD COWAIT_INPUTAVAILABLE = 0x4;
// Waits for any of the handles; in a single-threaded apartment it serves incoming calls and fires
// the thread's timer procedures meanwhile. RPC_S_CALLPENDING-style time-outs return RPC_E_TIMEOUT.
HRESULT CoWaitForMultipleHandles(DWORD flags, DWORD ms, ULONG count, HANDLE* handles, DWORD* index);

namespace vlt::com {

// Held while a modal loop (a dialog the person answers) runs on an apartment's thread. The calls
// that thread made and still waits for below the loop are set aside meanwhile: a call that comes
// in is top-level and reaches the thread's message filter as such, so that a filter that turns
// away calls while the thread waits on one of its own (hand-overs, callbacks, events) serves them
// while the dialog is up, as a dialog's own loop does. Outside a single-threaded apartment it does
// nothing.
class ModalScope {
 public:
  ModalScope();
  ~ModalScope();
  ModalScope(const ModalScope&) = delete;
  ModalScope& operator=(const ModalScope&) = delete;

 private:
  int outgoing_ = 0;
  std::vector<std::uint64_t> waiting_;
  bool active_ = false;
};

// Whether this thread is running, anywhere below on its stack, an in-process call that `thread`
// made: that thread is blocked until the call returns, so this one must not wait for it to do
// anything else (it would wait for ever, or until its own time-out).
bool serving_call_of(DWORD thread);

// Whether the call this thread is serving now (the innermost one) came from another process; false
// for calls of this process's own threads, direct or marshalled, and outside any call.
bool serving_call_from_another_process();

// Queues fn to this thread's loop to run once the thread is at rest: no call of its own waits for
// a reply below it (posted work otherwise also runs inside those waits), and no modal loop started
// after the post runs; posted inside a modal loop, it may run in that loop once its waits are
// over. Work that ends what a running call may still use (a page reloaded under its script) goes
// here. False when the thread has no queue; work still waiting when the apartment ends is
// destroyed unrun.
bool post_at_rest(std::function<void()> fn);

// A thread of its own in a single-threaded apartment (or the MTA) that serves its message loop
// until stopped: the `_beginthreadex` + CoInitializeEx + GetMessage loop of the system's workers.
class ApartmentThread {
 public:
  explicit ApartmentThread(DWORD coinit = COINIT_APARTMENTTHREADED);
  ~ApartmentThread();  // stop()
  ApartmentThread(const ApartmentThread&) = delete;
  ApartmentThread& operator=(const ApartmentThread&) = delete;

  DWORD thread_id() const { return tid_; }
  // Runs fn on the thread and waits for it (serving incoming calls when the caller is an
  // apartment thread). Returns fn's result, or RPC_E_DISCONNECTED once the thread has stopped.
  HRESULT run(const std::function<HRESULT()>& fn);
  // Queues fn to the thread's loop without waiting.
  bool post(std::function<void()> fn);
  // Ends the loop: the thread leaves its apartment (disconnecting what it exported) and exits.
  void stop();

 private:
  static unsigned main(void* self);
  DWORD coinit_;
  HANDLE thread_ = nullptr;
  HANDLE ready_ = nullptr;
  DWORD tid_ = 0;
};

}  // namespace vlt::com
