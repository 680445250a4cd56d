// Shared state of the thread kernel (threads, kernel objects, the clock); one lock guards it all.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "win32/kernel.h"
#include "win32/message.h"

namespace vlt::win32::detail {

inline constexpr std::uint64_t kForever = UINT64_MAX;

std::mutex& kernel_lock();

struct ThreadState;

struct Object {
  enum Kind { kEvent, kMutex, kThread };
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
  int refs = 1;  // handles plus internal holders; under the kernel lock
  std::vector<ThreadState*> waiters;
};

struct Timer {
  HWND hwnd;
  UINT_PTR id;
  std::uint64_t due;
  UINT period;
  TIMERPROC proc;
  std::uint64_t seq;
};

struct ThreadState : std::enable_shared_from_this<ThreadState> {
  ~ThreadState();
  DWORD id = 0;
  std::condition_variable cv;
  // Made the first time the thread waits on descriptors too; from then on every wake also
  // writes it, so a wake that comes while the thread polls is not lost.
  std::atomic<int> wake_fd{-1};
  bool queue = false;
  bool ended = false;
  bool blocked = false;  // inside block(): woken when the manual clock moves
  std::deque<MSG> posted;
  bool quit = false;
  int quit_code = 0;
  std::deque<std::function<void()>> tasks;
  std::vector<Timer> timers;
  std::vector<std::function<void()>> exit_fns;
  // The descriptors of the thread's current wait, kept between waits so that a wait allocates
  // nothing; a wait nested inside the handling of another's descriptors uses its own.
  std::vector<pollfd> wait_fds;
  bool wait_fds_busy = false;
};

ThreadState* current();  // creates the calling thread's state on first use
ThreadState* find_thread(DWORD id);  // under the kernel lock, and valid only while it is held
void wake(ThreadState* t);  // under the kernel lock

// Within its scope, wake() only notes the threads to wake; they are woken when it ends, after the
// kernel lock (taken after it) is released, so that a woken thread does not at once block on the
// lock its waker still holds.
class DeferredWakes {
 public:
  DeferredWakes();
  ~DeferredWakes();
  DeferredWakes(const DeferredWakes&) = delete;
  DeferredWakes& operator=(const DeferredWakes&) = delete;
  void add(ThreadState* t);

 private:
  // Usually one thread (the one a post or a set event wakes): held inline, no allocation.
  static constexpr int kInline = 4;
  std::shared_ptr<ThreadState> first_[kInline];
  int count_ = 0;
  std::vector<std::shared_ptr<ThreadState>> more_;
  DeferredWakes* saved_;
};

// Blocks the thread (kernel lock held through lk) until woken or the clock reaches deadline.
// `poll` caps each sleep at a few real milliseconds (for conditions other processes change).
// Returns false once the deadline has passed.
bool block(std::unique_lock<std::mutex>& lk, ThreadState* t, std::uint64_t deadline, bool poll);

std::uint64_t deadline_after(DWORD ms);

// Private folder under VELTRANE_HOME (created 0700, must belong to this user); empty on failure.
std::string private_dir(const char* name);
}  // namespace vlt::win32::detail
