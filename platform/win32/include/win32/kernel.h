// Platform-internal services of the thread kernel that the COM runtime builds on: work posted to a
// thread's loop (how calls reach an apartment) and waits that keep serving that work.
#pragma once

#include <poll.h>

#include <functional>
#include <vector>

#include "win32/message.h"

namespace vlt::win32 {
// Queues fn to run on thread `thread` inside its next GetMessage, PeekMessage or pumping wait
// (ahead of posted messages). False when that thread has ended; fn is then destroyed unrun. Work
// still queued when a thread ends is destroyed unrun too (owners detect that in fn's destructor).
bool post_task(DWORD thread, std::function<void()> fn);
// True when the thread exists (has run platform code and not ended).
bool thread_alive(DWORD thread);
// True when no process `pid` runs any more (a zombie not yet reaped counts as ended). Servers
// drop what a client whose process ended left behind: its attach, its socket file.
bool process_ended(unsigned pid);
// Runs the work queued for this thread; returns how many ran.
int run_tasks();
// SIGTERM, SIGINT and SIGHUP end the program as closing it does: each posts PostQuitMessage(0) to
// `thread`'s loop, so the program ends after its message loop, never inside a call under way. The
// handler only writes a byte; a thread of its own turns it into the quit. Once per process.
void quit_on_stop_signals(DWORD thread);

inline constexpr DWORD PUMP_TASKS = 0x1;   // run queued work while waiting
inline constexpr DWORD PUMP_TIMERS = 0x2;  // also fire due timers that have a TIMERPROC, and window messages
// Waits for one of `handles` like WaitForMultipleObjects (any), serving what `flags` says meanwhile.
DWORD pump_wait(DWORD count, const HANDLE* handles, DWORD ms, DWORD flags);

// Ends this thread's kernel state now (queue, timers, pending work); threads started with
// _beginthreadex do it themselves when their start routine returns.
void thread_detach();
// Called on a thread's way out (before its handle is signalled), last registered first.
void on_thread_exit(std::function<void()> fn);

// Descriptors a blocked thread waits on beside its kernel wake-ups: the COM transport lets the
// threads that wait on a connection read it themselves instead of being handed what another
// thread read. `collect` runs under the kernel lock, so it takes no lock and calls nothing of the
// kernel; it appends its descriptors and returns a token (null: nothing to wait on). `ready` runs
// after the wait, without the kernel lock, with the descriptors' revents; it ends the token.
// `spin_us`, under the kernel lock too, says how long the wait may look at the descriptors again
// before it sleeps (0: it sleeps at once).
struct WaitHook {
  void* (*collect)(std::vector<pollfd>& fds);
  void (*ready)(void* token, const pollfd* fds, std::size_t count);
  int (*spin_us)(void* token);
};
void set_wait_hook(const WaitHook* hook);  // one for the process; kept for its lifetime
}  // namespace vlt::win32
