// Thread message queues, thread and window timers, posted work and the pumping waits.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <thread>

#include "kernel_internal.h"
#include "win32/clock.h"
#include "win32/thread.h"

namespace vlt::win32::detail {
DWORD try_wait_any(const std::vector<Object*>& objs, ThreadState* t);
bool resolve_handles(DWORD count, const HANDLE* handles, std::vector<Object*>& out, bool& poll);
void release_objects(const std::vector<Object*>& objs);
void undo_wait(Object* o);
}  // namespace vlt::win32::detail

using namespace vlt::win32::detail;

namespace {
std::atomic<vlt::win32::WindowDispatcher> g_dispatcher{nullptr};
std::atomic<vlt::win32::WindowThreadResolver> g_resolver{nullptr};
std::atomic<UINT_PTR> g_next_timer{1};
std::atomic<std::uint64_t> g_timer_seq{0};

const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

bool in_range(UINT m, UINT min, UINT max) { return (min == 0 && max == 0) || (m >= min && m <= max); }
bool hwnd_match(HWND filter, HWND h) {
  if (!filter) return true;
  if (filter == kThreadOnly) return h == nullptr;
  return filter == h;
}

Timer* due_timer(ThreadState* t, HWND hwnd, UINT min, UINT max, bool procOnly) {
  if (!in_range(WM_TIMER, min, max)) return nullptr;
  std::uint64_t now = vlt::win32::clock_now();
  Timer* best = nullptr;
  for (auto& tm : t->timers) {
    if (tm.due > now || !hwnd_match(hwnd, tm.hwnd)) continue;
    if (procOnly && !tm.proc && !tm.hwnd) continue;
    if (!best || tm.due < best->due || (tm.due == best->due && tm.seq < best->seq)) best = &tm;
  }
  return best;
}

std::uint64_t next_timer_due(ThreadState* t, bool procOnly) {
  std::uint64_t d = kForever;
  for (auto& tm : t->timers)
    if (!procOnly || tm.proc || tm.hwnd) d = std::min(d, tm.due);
  return d;
}

// Takes (or looks at) the next message under the kernel lock.
bool peek_locked(ThreadState* t, MSG* msg, HWND hwnd, UINT min, UINT max, bool remove) {
  for (auto it = t->posted.begin(); it != t->posted.end(); ++it) {
    if (in_range(it->message, min, max) && hwnd_match(hwnd, it->hwnd)) {
      *msg = *it;
      if (remove) t->posted.erase(it);
      return true;
    }
  }
  if (t->quit && in_range(WM_QUIT, min, max)) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(t->quit_code), 0, GetTickCount(), {0, 0}};
    if (remove) t->quit = false;
    return true;
  }
  if (Timer* tm = due_timer(t, hwnd, min, max, false)) {
    *msg = MSG{tm->hwnd, WM_TIMER, tm->id, reinterpret_cast<LPARAM>(tm->proc), GetTickCount(), {0, 0}};
    if (remove) tm->due = vlt::win32::clock_now() + tm->period;
    return true;
  }
  return false;
}

bool post_locked(ThreadState* t, const MSG& m) {
  if (!t->queue) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  t->posted.push_back(m);
  wake(t);
  return true;
}
}  // namespace

namespace {
int g_stopPipe[2] = {-1, -1};
void OnStopSignal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = write(g_stopPipe[1], &c, 1);
}
}  // namespace

namespace vlt::win32 {
void quit_on_stop_signals(DWORD thread) {
  if (pipe2(g_stopPipe, O_CLOEXEC) != 0) return;
  std::thread([thread] {
    char c;
    while (read(g_stopPipe[0], &c, 1) < 0 && errno == EINTR) {
    }
    post_task(thread, [] { PostQuitMessage(0); });
  }).detach();
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void set_window_dispatcher(WindowDispatcher d) { g_dispatcher = d; }
void set_window_thread_resolver(WindowThreadResolver r) { g_resolver = r; }

bool post_task(DWORD thread, std::function<void()> fn) {
  DeferredWakes defer;  // before the lock: wakes after it is released
  std::unique_lock lk(kernel_lock());
  auto t = find_thread(thread);
  if (!t) {
    lk.unlock();
    fn = nullptr;  // destroyed outside the lock
    return false;
  }
  t->tasks.push_back(std::move(fn));
  wake(t);
  return true;
}

int run_tasks() {
  auto* t = current();
  int n = 0;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(kernel_lock());
      if (t->tasks.empty()) return n;
      fn = std::move(t->tasks.front());
      t->tasks.pop_front();
    }
    fn();
    ++n;
  }
}

DWORD pump_wait(DWORD count, const HANDLE* handles, DWORD ms, DWORD flags) {
  auto* t = current();
  std::uint64_t deadline = detail::deadline_after(ms);
  std::vector<Object*> objs;
  bool poll = false;
  {
    std::lock_guard lk(kernel_lock());
    if (!resolve_handles(count, handles, objs, poll)) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    t->queue = true;
  }
  DWORD result = WAIT_TIMEOUT;
  // One hold of the lock per round: tasks first, then one window message or timer, then the wait.
  std::unique_lock lk(kernel_lock());
  for (;;) {
    if ((flags & PUMP_TASKS) && !t->tasks.empty()) {
      lk.unlock();
      run_tasks();
      lk.lock();
      continue;
    }
    if (flags & PUMP_TIMERS) {
      MSG m;
      bool got = false;
      // Window messages and timers with a procedure; thread messages stay for the thread's own loop.
      for (auto it = t->posted.begin(); it != t->posted.end(); ++it) {
        if (it->hwnd) {
          m = *it;
          t->posted.erase(it);
          got = true;
          break;
        }
      }
      if (!got) {
        if (Timer* tm = due_timer(t, nullptr, 0, 0, true)) {
          m = MSG{tm->hwnd, WM_TIMER, tm->id, reinterpret_cast<LPARAM>(tm->proc), GetTickCount(), {0, 0}};
          tm->due = clock_now() + tm->period;
          got = true;
        }
      }
      if (got) {
        lk.unlock();
        DispatchMessageW(&m);
        lk.lock();
        continue;
      }
    }
    result = try_wait_any(objs, t);
    if (result != WAIT_TIMEOUT) break;
    if ((flags & PUMP_TASKS) && !t->tasks.empty()) continue;
    if ((flags & PUMP_TIMERS) && due_timer(t, nullptr, 0, 0, true)) continue;
    std::uint64_t wake_at = deadline;
    if (flags & PUMP_TIMERS) wake_at = std::min(wake_at, next_timer_due(t, true));
    for (auto* o : objs) o->waiters.push_back(t);
    block(lk, t, wake_at, poll);
    for (auto* o : objs) o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), t));
    if (deadline != kForever && clock_now() >= deadline) {
      result = try_wait_any(objs, t);
      break;
    }
  }
  release_objects(objs);
  return result;
}
}  // namespace vlt::win32

BOOL PeekMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max, UINT remove) {
  auto* t = current();
  std::unique_lock lk(kernel_lock());
  t->queue = true;
  if (!t->tasks.empty()) {
    lk.unlock();
    vlt::win32::run_tasks();
    lk.lock();
  }
  MSG m;
  if (!peek_locked(t, &m, hwnd, min, max, (remove & PM_REMOVE) != 0)) return FALSE;
  if (msg) *msg = m;
  return TRUE;
}

BOOL GetMessageW(LPMSG msg, HWND hwnd, UINT min, UINT max) {
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto* t = current();
  // One hold of the lock per round; posted tasks run first, as before every message.
  std::unique_lock lk(kernel_lock());
  t->queue = true;
  for (;;) {
    if (!t->tasks.empty()) {
      lk.unlock();
      vlt::win32::run_tasks();
      lk.lock();
      continue;
    }
    if (peek_locked(t, msg, hwnd, min, max, true)) return msg->message == WM_QUIT ? FALSE : TRUE;
    block(lk, t, in_range(WM_TIMER, min, max) ? next_timer_due(t, false) : kForever, false);
  }
}

BOOL WaitMessage() {
  auto* t = current();
  for (;;) {
    vlt::win32::run_tasks();
    std::unique_lock lk(kernel_lock());
    t->queue = true;
    MSG m;
    if (peek_locked(t, &m, nullptr, 0, 0, false)) return TRUE;
    if (!t->tasks.empty()) continue;
    block(lk, t, next_timer_due(t, false), false);
  }
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    auto proc = reinterpret_cast<TIMERPROC>(msg->lParam);
    proc(msg->hwnd, WM_TIMER, msg->wParam, GetTickCount());
    return 0;
  }
  if (msg->hwnd) {
    if (auto d = g_dispatcher.load()) return d(msg);
  }
  return 0;
}

BOOL PostThreadMessageW(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  // The receiver is woken once the lock is released: woken under it, it ran only to wait for the
  // lock its poster still held, and took the CPU the poster needed to release it.
  DeferredWakes defer;
  std::lock_guard lk(kernel_lock());
  auto t = find_thread(threadId);
  if (!t) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return post_locked(t, MSG{nullptr, message, wParam, lParam, GetTickCount(), {0, 0}}) ? TRUE : FALSE;
}

BOOL PostMessageW(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD tid = GetCurrentThreadId();
  if (hwnd) {
    auto r = g_resolver.load();
    tid = r ? r(hwnd) : 0;
    if (!tid) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  } else {
    current();
  }
  DeferredWakes defer;  // as for thread messages
  std::lock_guard lk(kernel_lock());
  auto t = find_thread(tid);
  if (!t) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  if (!hwnd) t->queue = true;
  return post_locked(t, MSG{hwnd, message, wParam, lParam, GetTickCount(), {0, 0}}) ? TRUE : FALSE;
}

void PostQuitMessage(int code) {
  auto* t = current();
  std::lock_guard lk(kernel_lock());
  t->queue = true;
  t->quit = true;
  t->quit_code = code;
  wake(t);
}

DWORD GetQueueStatus(UINT flags) {
  auto* t = current();
  std::lock_guard lk(kernel_lock());
  t->queue = true;
  DWORD s = 0;
  if (!t->posted.empty() || t->quit) s |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (due_timer(t, nullptr, 0, 0, false)) s |= QS_TIMER;
  if (!t->tasks.empty()) s |= QS_SENDMESSAGE;
  s &= flags;
  return (s << 16) | s;
}

static bool queue_ready(ThreadState* t, DWORD mask) {
  if ((mask & (QS_POSTMESSAGE | QS_ALLPOSTMESSAGE)) && (!t->posted.empty() || t->quit)) return true;
  if ((mask & QS_TIMER) && due_timer(t, nullptr, 0, 0, false)) return true;
  if ((mask & QS_SENDMESSAGE) && !t->tasks.empty()) return true;
  return false;
}

DWORD MsgWaitForMultipleObjectsEx(DWORD count, const HANDLE* handles, DWORD ms, DWORD mask, DWORD flags) {
  auto* t = current();
  std::uint64_t deadline = vlt::win32::detail::deadline_after(ms);
  std::vector<Object*> objs;
  bool poll = false;
  std::unique_lock lk(kernel_lock());
  t->queue = true;
  if (count > MAXIMUM_WAIT_OBJECTS || (count && !handles) || !resolve_handles(count, handles, objs, poll)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  DWORD result = WAIT_TIMEOUT;
  bool all = (flags & MWMO_WAITALL) != 0;
  for (;;) {
    if (all && !objs.empty()) {
      std::size_t got = 0;
      while (got < objs.size() && try_wait_any({objs[got]}, t) == WAIT_OBJECT_0) ++got;
      if (got == objs.size() && queue_ready(t, mask)) {
        result = WAIT_OBJECT_0;
        break;
      }
      while (got > 0) undo_wait(objs[--got]);  // could not take them all: give back what was taken
    } else {
      result = try_wait_any(objs, t);
      if (result != WAIT_TIMEOUT) break;
    }
    if (queue_ready(t, mask)) {
      result = WAIT_OBJECT_0 + count;
      break;
    }
    std::uint64_t wake_at = (mask & QS_TIMER) ? std::min(deadline, next_timer_due(t, false)) : deadline;
    for (auto* o : objs) o->waiters.push_back(t);
    block(lk, t, wake_at, poll);
    for (auto* o : objs) o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), t));
    if (deadline != kForever && vlt::win32::clock_now() >= deadline) {
      result = try_wait_any(objs, t);
      if (result == WAIT_TIMEOUT && queue_ready(t, mask)) result = WAIT_OBJECT_0 + count;
      break;
    }
  }
  release_objects(objs);
  return result;
}

DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms, DWORD mask) {
  return MsgWaitForMultipleObjectsEx(count, handles, ms, mask, waitAll ? MWMO_WAITALL : 0);
}

UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  auto* t = current();
  if (elapse < USER_TIMER_MINIMUM) elapse = USER_TIMER_MINIMUM;
  std::lock_guard lk(kernel_lock());
  t->queue = true;
  std::uint64_t due = vlt::win32::clock_now() + elapse;
  for (auto& tm : t->timers) {
    if (tm.hwnd == hwnd && tm.id == id && (hwnd || id)) {
      tm.due = due;
      tm.period = elapse;
      tm.proc = proc;
      wake(t);
      return hwnd ? 1 : id;
    }
  }
  UINT_PTR newId = hwnd ? id : g_next_timer++;
  t->timers.push_back(Timer{hwnd, newId, due, elapse, proc, g_timer_seq++});
  wake(t);
  return hwnd ? 1 : newId;
}

BOOL KillTimer(HWND hwnd, UINT_PTR id) {
  auto* t = current();
  std::lock_guard lk(kernel_lock());
  auto it = std::find_if(t->timers.begin(), t->timers.end(),
                         [&](const Timer& tm) { return tm.hwnd == hwnd && tm.id == id; });
  if (it == t->timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t->timers.erase(it);
  return TRUE;
}
