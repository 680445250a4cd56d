// The thread kernel: the clock, per-thread state, kernel objects (events, mutexes, threads), waits,
// critical sections, thread-local storage and threads.
#include <fcntl.h>
#include <openssl/crypto.h>
#include <pwd.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "com/strings.h"
#include "kernel_internal.h"
#include "win32/clock.h"
#include "win32/thread.h"

namespace vlt::win32::detail {

std::mutex& kernel_lock() {
  static std::mutex* m = new std::mutex;  // never destroyed: detached threads may outlive statics
  return *m;
}

namespace {
std::atomic<bool> g_manual{false};
std::atomic<std::uint64_t> g_manual_now{0};
// Wall-clock milliseconds since the Unix epoch when the manual clock was switched on.
std::atomic<std::int64_t> g_manual_wall{0};
const auto g_epoch = std::chrono::steady_clock::now();

std::uint64_t system_now() {
  return static_cast<std::uint64_t>(
             std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_epoch).count()) +
         1000000;
}

std::unordered_map<DWORD, std::shared_ptr<ThreadState>>& threads() {
  static auto* m = new std::unordered_map<DWORD, std::shared_ptr<ThreadState>>;
  return *m;
}
std::atomic<DWORD> g_next_tid{1};
thread_local DWORD t_tid = 0;
thread_local DWORD t_last_error = 0;

struct StateHolder {
  std::shared_ptr<ThreadState> state;
  ~StateHolder() {
    if (state) vlt::win32::thread_detach();
  }
};
thread_local StateHolder t_holder;

DWORD my_tid() {
  if (!t_tid) t_tid = g_next_tid++;
  return t_tid;
}
}  // namespace

ThreadState* current() {
  if (t_holder.state) return t_holder.state.get();
  auto s = std::make_shared<ThreadState>();
  s->id = my_tid();
  {
    std::lock_guard lk(kernel_lock());
    threads()[s->id] = s;
  }
  t_holder.state = s;
  return s.get();
}

// A thread started by _beginthreadex gets the state made for it by its creator.
void adopt(std::shared_ptr<ThreadState> s) {
  t_tid = s->id;
  t_holder.state = std::move(s);
}

std::shared_ptr<ThreadState> make_thread_state() {
  auto s = std::make_shared<ThreadState>();
  s->id = g_next_tid++;
  threads()[s->id] = s;  // kernel lock held by caller
  return s;
}

ThreadState* find_thread(DWORD id) {
  auto it = threads().find(id);
  if (it == threads().end() || it->second->ended) return nullptr;
  return it->second.get();
}

namespace {
thread_local DeferredWakes* t_deferred = nullptr;
}

namespace {
std::atomic<const vlt::win32::WaitHook*> g_wait_hook{nullptr};

thread_local ThreadState* t_self = nullptr;  // set once the thread has its state

void signal(ThreadState* t) {
  t->cv.notify_all();
  // A thread that wakes itself is not blocked: its next wait rechecks its conditions anyway.
  if (int fd = t->wake_fd.load(); fd >= 0 && t != t_self) eventfd_write(fd, 1);
}
}  // namespace

ThreadState::~ThreadState() {
  if (int fd = wake_fd.load(); fd >= 0) ::close(fd);
}

DeferredWakes::DeferredWakes() : saved_(t_deferred) { t_deferred = this; }
DeferredWakes::~DeferredWakes() {
  t_deferred = saved_;
  // The states are kept alive by the references held here.
  for (int i = 0; i < count_; ++i) signal(first_[i].get());
  for (auto& t : more_) signal(t.get());
}
void DeferredWakes::add(ThreadState* t) {
  for (int i = 0; i < count_; ++i)
    if (first_[i].get() == t) return;
  for (auto& x : more_)
    if (x.get() == t) return;
  if (count_ < kInline) first_[count_++] = t->shared_from_this();
  else more_.push_back(t->shared_from_this());
}

void wake(ThreadState* t) {
  if (t_deferred) t_deferred->add(t);
  else signal(t);
}

namespace {
void wake_blocked() {  // kernel lock held
  for (auto& [id, t] : threads())
    if (t->blocked) wake(t.get());
}
}  // namespace

std::uint64_t deadline_after(DWORD ms) {
  return ms == INFINITE ? kForever : vlt::win32::clock_now() + ms;
}

namespace {
// The hook's wait: the thread's descriptors and its wake-up descriptor, with the kernel lock
// released; what became readable is handled before the lock is taken again.
void block_on_descriptors(std::unique_lock<std::mutex>& lk, ThreadState* t, std::vector<pollfd>& fds, void* token,
                          const vlt::win32::WaitHook* hook, int timeout_ms, int spin_us) {
  int wfd = t->wake_fd.load();
  if (wfd < 0) {
    wfd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    t->wake_fd.store(wfd);
    t_self = t;  // blocking here: t is the calling thread's own state
  }
  const std::size_t n = fds.size();
  if (wfd >= 0) fds.push_back(pollfd{wfd, POLLIN, 0});
  lk.unlock();
  int r = 0;
  if (spin_us > 0 && timeout_ms > 0 && wfd >= 0) {
    // Looks until something is ready, the spin is over or the wait's time is up.
    using namespace std::chrono;
    const auto start = steady_clock::now();
    const auto until = start + std::min<microseconds>(microseconds(spin_us), milliseconds(timeout_ms));
    auto now = start;
    do r = ::poll(fds.data(), fds.size(), 0);
    while (r == 0 && (now = steady_clock::now()) < until);
    // Never below 0: a thread held up while it looked may be past its time, and -1 waits for ever.
    if (r == 0) timeout_ms = std::max(0, timeout_ms - static_cast<int>(duration_cast<milliseconds>(now - start).count()));
  }
  if (r <= 0) r = ::poll(fds.data(), fds.size(), wfd >= 0 ? timeout_ms : std::min(timeout_ms, 5));
  if (r > 0 && wfd >= 0 && (fds[n].revents & POLLIN)) {
    eventfd_t v;
    eventfd_read(wfd, &v);  // the waits recheck their conditions; the count itself means nothing
  }
  if (r <= 0)
    for (std::size_t i = 0; i < n; ++i) fds[i].revents = 0;
  hook->ready(token, fds.data(), n);
  lk.lock();
}
}  // namespace

bool block(std::unique_lock<std::mutex>& lk, ThreadState* t, std::uint64_t deadline, bool poll) {
  if (deadline != kForever && vlt::win32::clock_now() >= deadline) return false;
  // A flag, not a set of sleepers: every wait passes here, and only the manual clock looks.
  t->blocked = true;
  const auto cap = std::chrono::milliseconds(poll ? 5 : 60000);
  if (const vlt::win32::WaitHook* hook = g_wait_hook.load()) {
    std::vector<pollfd> nested;
    const bool own = !t->wait_fds_busy;
    std::vector<pollfd>& fds = own ? t->wait_fds : nested;
    fds.clear();
    if (void* token = hook->collect(fds)) {
      std::int64_t ms = cap.count();
      if (!g_manual && deadline != kForever)
        ms = std::min<std::int64_t>(ms, static_cast<std::int64_t>(deadline - std::min(deadline, vlt::win32::clock_now())));
      if (own) t->wait_fds_busy = true;
      const int spin = hook->spin_us ? hook->spin_us(token) : 0;
      block_on_descriptors(lk, t, fds, token, hook, static_cast<int>(std::max<std::int64_t>(ms, 0)), spin);
      if (own) t->wait_fds_busy = false;
      t->blocked = false;
      return true;
    }
  }
  if (g_manual) {
    t->cv.wait_for(lk, cap);
  } else if (deadline == kForever) {
    t->cv.wait_for(lk, cap);
  } else {
    auto tp = g_epoch + std::chrono::milliseconds(deadline - 1000000);
    auto now = std::chrono::steady_clock::now();
    t->cv.wait_until(lk, std::min(tp, now + cap));
  }
  t->blocked = false;
  return true;
}

std::string private_dir(const char* name) {
  std::string home;
  if (const char* h = getenv("VELTRANE_HOME"); h && *h) {
    home = h;
  } else if (const char* x = getenv("XDG_DATA_HOME"); x && *x) {
    home = std::string(x) + "/veltrane";
  } else {
    const char* u = getenv("HOME");
    if (!u || !*u) return {};
    home = std::string(u) + "/.local/share/veltrane";
  }
  // Create the home path (the parents may be missing on a first run).
  for (std::size_t i = 1; i <= home.size(); ++i) {
    if (i == home.size() || home[i] == '/') mkdir(home.substr(0, i).c_str(), 0700);
  }
  std::string dir = home + "/" + name;
  mkdir(dir.c_str(), 0700);
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  if ((st.st_mode & 077) != 0 && chmod(dir.c_str(), 0700) != 0) return {};
  return dir;
}

}  // namespace vlt::win32::detail

using namespace vlt::win32::detail;

// ---- clock
namespace vlt::win32 {
bool process_ended(unsigned pid) {
  if (pid == 0) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) return true;
  // A zombie has ended; only its parent has not looked yet.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

std::uint64_t clock_now() { return g_manual ? g_manual_now.load() : system_now(); }
void use_manual_clock(std::uint64_t start) {
  std::lock_guard lk(kernel_lock());
  g_manual_now = start;
  g_manual_wall = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::system_clock::now().time_since_epoch()).count() -
                  static_cast<std::int64_t>(start);
  g_manual = true;
  wake_blocked();
}
void advance_clock(std::uint64_t ms) {
  std::lock_guard lk(kernel_lock());
  g_manual_now += ms;
  wake_blocked();
}
void use_system_clock() {
  std::lock_guard lk(kernel_lock());
  g_manual = false;
  wake_blocked();
}
bool manual_clock_active() { return g_manual; }

bool thread_alive(DWORD thread) {
  std::lock_guard lk(kernel_lock());
  return find_thread(thread) != nullptr;
}

void set_wait_hook(const WaitHook* hook) { g_wait_hook.store(hook); }

void on_thread_exit(std::function<void()> fn) {
  auto* t = current();
  std::lock_guard lk(kernel_lock());
  t->exit_fns.push_back(std::move(fn));
}

void thread_detach() {
  auto s = t_holder.state;
  if (!s) return;
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lk(kernel_lock());
      if (s->exit_fns.empty()) break;
      fn = std::move(s->exit_fns.back());
      s->exit_fns.pop_back();
    }
    fn();
  }
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lk(kernel_lock());
    s->ended = true;
    dropped.swap(s->tasks);
    s->posted.clear();
    s->timers.clear();
    threads().erase(s->id);
  }
  dropped.clear();  // outside the lock: their destructors may post elsewhere
  t_self = nullptr;
  t_holder.state.reset();
}
}  // namespace vlt::win32

DWORD GetTickCount() { return static_cast<DWORD>(vlt::win32::clock_now()); }
ULONGLONG GetTickCount64() { return vlt::win32::clock_now(); }

// The local wall time; under the manual clock it moves only as the manual clock does.
void GetLocalTime(SYSTEMTIME* st) {
  if (!st) return;
  std::int64_t ms = g_manual ? g_manual_wall.load() + static_cast<std::int64_t>(g_manual_now.load())
                             : std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  localtime_r(&secs, &tm);
  *st = SYSTEMTIME{static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1), static_cast<WORD>(tm.tm_wday),
                   static_cast<WORD>(tm.tm_mday), static_cast<WORD>(tm.tm_hour), static_cast<WORD>(tm.tm_min),
                   static_cast<WORD>(tm.tm_sec), static_cast<WORD>(ms % 1000)};
}

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD e) { t_last_error = e; }
DWORD GetCurrentThreadId() { return my_tid(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }
HANDLE GetCurrentProcess() { return INVALID_HANDLE_VALUE; }

// ---- kernel objects
namespace {
struct Event : Object {
  Event(bool m, bool s) : Object(kEvent), manual(m), state(s) {}
  bool manual;
  bool state;
  std::u16string name;
};

struct NamedLock {
  std::string base;
  int exist_fd = -1;
  int own_fd = -1;
  ~NamedLock() {
    if (own_fd >= 0) close(own_fd);
    if (exist_fd >= 0) close(exist_fd);
  }
};

struct Mutex : Object {
  Mutex() : Object(kMutex) {}
  DWORD owner = 0;
  int count = 0;
  std::u16string name;
  std::unique_ptr<NamedLock> named;
};

struct ThreadObj : Object {
  ThreadObj() : Object(kThread) {}
  DWORD tid = 0;
  bool done = false;
  bool suspended = false;
  DWORD exit_code = STILL_ACTIVE;
  std::condition_variable resume;
};

std::unordered_set<Object*>& live() {
  static auto* s = new std::unordered_set<Object*>;
  return *s;
}
std::map<std::u16string, Event*>& named_events() {
  static auto* m = new std::map<std::u16string, Event*>;
  return *m;
}
std::map<std::u16string, Mutex*>& named_mutexes() {
  static auto* m = new std::map<std::u16string, Mutex*>;
  return *m;
}

Object* lookup(HANDLE h) {
  auto* o = static_cast<Object*>(h);
  return live().count(o) ? o : nullptr;
}

void unref(Object* o) {  // kernel lock held
  if (--o->refs > 0) return;
  live().erase(o);
  if (o->kind == Object::kEvent) {
    auto* e = static_cast<Event*>(o);
    if (!e->name.empty()) named_events().erase(e->name);
  } else if (o->kind == Object::kMutex) {
    auto* m = static_cast<Mutex*>(o);
    if (!m->name.empty()) named_mutexes().erase(m->name);
  }
  delete o;
}

HANDLE publish(Object* o) {  // kernel lock held
  live().insert(o);
  return o;
}

void wake_waiters(Object* o) {
  for (auto* t : o->waiters) wake(t);
}

bool try_acquire(Object* o, ThreadState* t) {
  switch (o->kind) {
    case Object::kEvent: {
      auto* e = static_cast<Event*>(o);
      if (!e->state) return false;
      if (!e->manual) e->state = false;
      return true;
    }
    case Object::kMutex: {
      auto* m = static_cast<Mutex*>(o);
      if (m->owner == t->id) {
        ++m->count;
        return true;
      }
      if (m->owner != 0) return false;
      if (m->named && flock(m->named->own_fd, LOCK_EX | LOCK_NB) != 0) return false;
      m->owner = t->id;
      m->count = 1;
      return true;
    }
    case Object::kThread:
      return static_cast<ThreadObj*>(o)->done;
  }
  return false;
}

void undo_acquire(Object* o) {
  if (o->kind == Object::kEvent) {
    auto* e = static_cast<Event*>(o);
    if (!e->manual) e->state = true;
  } else if (o->kind == Object::kMutex) {
    auto* m = static_cast<Mutex*>(o);
    if (--m->count == 0) {
      m->owner = 0;
      if (m->named) flock(m->named->own_fd, LOCK_UN);
    }
  }
}

bool needs_poll(Object* o) { return o->kind == Object::kMutex && static_cast<Mutex*>(o)->named; }

// Lock-file name for a mutex name: prefix dropped, unsafe bytes escaped.
bool lock_base(std::u16string_view name, std::string& out) {
  for (std::u16string_view p : {u"Global\\", u"Local\\"}) {
    if (name.size() >= p.size() && vlt::iequals(name.substr(0, p.size()), p)) {
      name.remove_prefix(p.size());
      break;
    }
  }
  std::string dir = private_dir("locks");
  if (dir.empty() || name.empty()) return false;
  std::string u = vlt::to_utf8(name), enc;
  static const char* hex = "0123456789ABCDEF";
  for (unsigned char c : u) {
    if (isalnum(c) || c == '.' || c == '_' || c == '-') {
      enc += static_cast<char>(c);
    } else {
      enc += '%';
      enc += hex[c >> 4];
      enc += hex[c & 15];
    }
  }
  if (enc.size() > 200 || enc[0] == '.') return false;
  out = dir + "/mutex-" + enc;
  return true;
}

// Serialises create/probe of one name across processes.
struct GuardLock {
  int fd;
  explicit GuardLock(const std::string& base) {
    fd = open((base + ".guard").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) flock(fd, LOCK_EX);
  }
  ~GuardLock() {
    if (fd >= 0) close(fd);
  }
};

// Opens the lock files of a name; `exists` says whether another process already holds it.
std::unique_ptr<NamedLock> open_named(const std::string& base, bool create, bool& exists) {
  GuardLock g(base);
  if (g.fd < 0) return nullptr;
  auto n = std::make_unique<NamedLock>();
  n->base = base;
  n->exist_fd = open((base + ".lock").c_str(), O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0600);
  if (n->exist_fd < 0) {
    exists = false;
    return nullptr;
  }
  if (flock(n->exist_fd, LOCK_EX | LOCK_NB) == 0) {
    exists = false;
    flock(n->exist_fd, LOCK_UN);
  } else {
    exists = true;
  }
  if (!exists && !create) return nullptr;
  if (flock(n->exist_fd, LOCK_SH) != 0) return nullptr;
  n->own_fd = open((base + ".own").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (n->own_fd < 0) return nullptr;
  return n;
}

DWORD wait_objects(DWORD count, const HANDLE* handles, bool all, DWORD ms) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  auto* t = current();
  std::uint64_t deadline = deadline_after(ms);
  std::unique_lock lk(kernel_lock());
  std::vector<Object*> objs;
  for (DWORD i = 0; i < count; ++i) {
    Object* o = lookup(handles[i]);
    if (!o) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    objs.push_back(o);
  }
  bool poll = std::any_of(objs.begin(), objs.end(), needs_poll);
  for (auto* o : objs) ++o->refs;
  DWORD result = WAIT_TIMEOUT;
  for (;;) {
    if (all) {
      std::size_t got = 0;
      while (got < objs.size() && try_acquire(objs[got], t)) ++got;
      if (got == objs.size()) {
        result = WAIT_OBJECT_0;
        break;
      }
      while (got > 0) undo_acquire(objs[--got]);
    } else {
      bool done = false;
      for (DWORD i = 0; i < count && !done; ++i) {
        if (try_acquire(objs[i], t)) {
          result = WAIT_OBJECT_0 + i;
          done = true;
        }
      }
      if (done) break;
    }
    for (auto* o : objs) o->waiters.push_back(t);
    bool more = block(lk, t, deadline, poll);
    for (auto* o : objs) o->waiters.erase(std::find(o->waiters.begin(), o->waiters.end(), t));
    if (!more) break;
  }
  for (auto* o : objs) unref(o);
  return result;
}
}  // namespace

namespace vlt::win32::detail {
// Used by the pumping waits: tries to satisfy a wait-any; WAIT_TIMEOUT when none is signalled.
DWORD try_wait_any(const std::vector<Object*>& objs, ThreadState* t) {
  for (std::size_t i = 0; i < objs.size(); ++i)
    if (try_acquire(objs[i], t)) return WAIT_OBJECT_0 + static_cast<DWORD>(i);
  return WAIT_TIMEOUT;
}
bool resolve_handles(DWORD count, const HANDLE* handles, std::vector<Object*>& out, bool& poll) {
  poll = false;
  for (DWORD i = 0; i < count; ++i) {
    Object* o = lookup(handles[i]);
    if (!o) return false;
    poll = poll || needs_poll(o);
    out.push_back(o);
  }
  for (auto* o : out) ++o->refs;
  return true;
}
void undo_wait(Object* o) { undo_acquire(o); }
void release_objects(const std::vector<Object*>& objs) {
  for (auto* o : objs) unref(o);
}
}  // namespace vlt::win32::detail

BOOL CloseHandle(HANDLE h) {
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(h);
  if (!o) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  unref(o);
  return TRUE;
}

BOOL DuplicateHandle(HANDLE, HANDLE src, HANDLE, HANDLE* dst, DWORD, BOOL, DWORD) {
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(src);
  if (!o || !dst) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  ++o->refs;
  *dst = o;
  return TRUE;
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  std::lock_guard lk(kernel_lock());
  SetLastError(0);
  if (name && *name) {
    auto it = named_events().find(name);
    if (it != named_events().end()) {
      ++it->second->refs;
      SetLastError(ERROR_ALREADY_EXISTS);
      return it->second;
    }
  }
  auto* e = new Event(manualReset != 0, initialState != 0);
  if (name && *name) {
    e->name = name;
    named_events()[e->name] = e;
  }
  return publish(e);
}

HANDLE OpenEventW(DWORD, BOOL, LPCWSTR name) {
  std::lock_guard lk(kernel_lock());
  auto it = name ? named_events().find(name) : named_events().end();
  if (it == named_events().end()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  ++it->second->refs;
  return it->second;
}

static BOOL set_event(HANDLE h, bool state) {
  DeferredWakes defer;  // before the lock: wakes after it is released
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(h);
  if (!o || o->kind != Object::kEvent) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  static_cast<Event*>(o)->state = state;
  if (state) wake_waiters(o);
  return TRUE;
}
BOOL SetEvent(HANDLE h) { return set_event(h, true); }
BOOL ResetEvent(HANDLE h) { return set_event(h, false); }

static HANDLE create_or_open_mutex(LPCWSTR name, bool create, bool initialOwner) {
  auto* t = current();
  std::string base;
  bool named = name && *name;
  if (named && !lock_base(name, base)) {
    SetLastError(ERROR_BAD_PATHNAME);
    return nullptr;
  }
  std::unique_lock lk(kernel_lock());
  SetLastError(0);
  if (named) {
    auto it = named_mutexes().find(name);
    if (it != named_mutexes().end()) {
      ++it->second->refs;
      SetLastError(create ? ERROR_ALREADY_EXISTS : 0);
      return it->second;
    }
  }
  auto* m = new Mutex;
  bool existed = false;
  if (named) {
    lk.unlock();  // file locks may wait briefly on another process
    m->named = open_named(base, create, existed);
    lk.lock();
    if (!m->named) {
      delete m;
      SetLastError(create ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    auto it = named_mutexes().find(name);  // another thread of ours may have raced us here
    if (it != named_mutexes().end()) {
      delete m;
      ++it->second->refs;
      SetLastError(create ? ERROR_ALREADY_EXISTS : 0);
      return it->second;
    }
    m->name = name;
    named_mutexes()[m->name] = m;
  }
  publish(m);
  if (initialOwner && !existed) try_acquire(m, t);
  SetLastError(existed && create ? ERROR_ALREADY_EXISTS : 0);
  return m;
}

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCWSTR name) {
  return create_or_open_mutex(name, true, initialOwner != 0);
}
HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return create_or_open_mutex(name, false, false);
}

BOOL ReleaseMutex(HANDLE h) {
  DWORD me = GetCurrentThreadId();
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(h);
  if (!o || o->kind != Object::kMutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto* m = static_cast<Mutex*>(o);
  if (m->owner != me) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  undo_acquire(m);
  if (m->owner == 0) wake_waiters(m);
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE h, DWORD ms) { return wait_objects(1, &h, false, ms); }
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms) {
  return wait_objects(count, handles, waitAll != 0, ms);
}

void Sleep(DWORD ms) {
  if (ms == 0) {
    std::this_thread::yield();
    return;
  }
  auto* t = current();
  std::uint64_t deadline = deadline_after(ms);
  std::unique_lock lk(kernel_lock());
  while (block(lk, t, deadline, false)) {
  }
}

// ---- critical sections
void InitializeCriticalSection(CRITICAL_SECTION* cs) {
  cs->impl = new std::recursive_mutex;
  cs->RecursionCount = 0;
  cs->OwningThread = 0;
}
BOOL InitializeCriticalSectionAndSpinCount(CRITICAL_SECTION* cs, DWORD) {
  InitializeCriticalSection(cs);
  return TRUE;
}
void EnterCriticalSection(CRITICAL_SECTION* cs) {
  static_cast<std::recursive_mutex*>(cs->impl)->lock();
  cs->OwningThread = GetCurrentThreadId();
  ++cs->RecursionCount;
}
BOOL TryEnterCriticalSection(CRITICAL_SECTION* cs) {
  if (!static_cast<std::recursive_mutex*>(cs->impl)->try_lock()) return FALSE;
  cs->OwningThread = GetCurrentThreadId();
  ++cs->RecursionCount;
  return TRUE;
}
void LeaveCriticalSection(CRITICAL_SECTION* cs) {
  if (--cs->RecursionCount == 0) cs->OwningThread = 0;
  static_cast<std::recursive_mutex*>(cs->impl)->unlock();
}
void DeleteCriticalSection(CRITICAL_SECTION* cs) {
  delete static_cast<std::recursive_mutex*>(cs->impl);
  cs->impl = nullptr;
}

// ---- thread-local storage: a freed slot's old values are never seen by its next owner
namespace {
constexpr DWORD kTlsSlots = 1088;
std::mutex g_tls_lock;
std::uint64_t g_tls_gen[kTlsSlots];
std::uint64_t g_tls_counter = 0;
thread_local std::vector<std::pair<std::uint64_t, void*>> t_tls;
}  // namespace

DWORD TlsAlloc() {
  std::lock_guard lk(g_tls_lock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (g_tls_gen[i] == 0) {
      g_tls_gen[i] = ++g_tls_counter;
      return i;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return TLS_OUT_OF_INDEXES;
}
BOOL TlsFree(DWORD index) {
  std::lock_guard lk(g_tls_lock);
  if (index >= kTlsSlots || g_tls_gen[index] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_tls_gen[index] = 0;
  return TRUE;
}
void* TlsGetValue(DWORD index) {
  std::uint64_t gen;
  {
    std::lock_guard lk(g_tls_lock);
    if (index >= kTlsSlots || g_tls_gen[index] == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    gen = g_tls_gen[index];
  }
  SetLastError(0);
  if (index >= t_tls.size() || t_tls[index].first != gen) return nullptr;
  return t_tls[index].second;
}
BOOL TlsSetValue(DWORD index, void* value) {
  std::uint64_t gen;
  {
    std::lock_guard lk(g_tls_lock);
    if (index >= kTlsSlots || g_tls_gen[index] == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    gen = g_tls_gen[index];
  }
  if (index >= t_tls.size()) t_tls.resize(index + 1);
  t_tls[index] = {gen, value};
  return TRUE;
}

// ---- threads
namespace vlt::win32::detail {
void adopt(std::shared_ptr<ThreadState> s);
std::shared_ptr<ThreadState> make_thread_state();
}  // namespace vlt::win32::detail

static HANDLE start_thread(std::function<DWORD()> body, bool suspended, DWORD* tid) {
  auto* obj = new ThreadObj;
  std::shared_ptr<ThreadState> state;
  {
    std::lock_guard lk(kernel_lock());
    state = make_thread_state();
    obj->tid = state->id;
    obj->suspended = suspended;
    obj->refs = 2;  // the handle and the thread itself
    publish(obj);
  }
  if (tid) *tid = obj->tid;
  try {
    std::thread([obj, state, body = std::move(body)]() mutable {
      adopt(std::move(state));
      {
        std::unique_lock lk(kernel_lock());
        obj->resume.wait(lk, [&] { return !obj->suspended; });
      }
      DWORD code = body();
      vlt::win32::thread_detach();
      // OpenSSL's state of this thread (random generators of CoCreateGuid) goes before the thread
      // reports its end; otherwise a waiter may see it done while that state is still held.
      OPENSSL_thread_stop();
      std::lock_guard lk(kernel_lock());
      obj->done = true;
      obj->exit_code = code;
      wake_waiters(obj);
      unref(obj);
    }).detach();
  } catch (...) {
    std::lock_guard lk(kernel_lock());
    threads().erase(obj->tid);
    unref(obj);
    unref(obj);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  return obj;
}

std::uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* arg, unsigned initFlag,
                              unsigned* threadId) {
  DWORD tid = 0;
  HANDLE h = start_thread([start, arg] { return static_cast<DWORD>(start(arg)); }, (initFlag & CREATE_SUSPENDED) != 0,
                          &tid);
  if (threadId) *threadId = tid;
  return reinterpret_cast<std::uintptr_t>(h);
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, void* arg, DWORD flags,
                    DWORD* threadId) {
  return start_thread([start, arg] { return start(arg); }, (flags & CREATE_SUSPENDED) != 0, threadId);
}

DWORD ResumeThread(HANDLE h) {
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(h);
  if (!o || o->kind != Object::kThread) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<DWORD>(-1);
  }
  auto* t = static_cast<ThreadObj*>(o);
  DWORD was = t->suspended ? 1 : 0;
  t->suspended = false;
  t->resume.notify_all();
  return was;
}

BOOL GetExitCodeThread(HANDLE h, DWORD* code) {
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(h);
  if (!o || o->kind != Object::kThread || !code) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *code = static_cast<ThreadObj*>(o)->exit_code;
  return TRUE;
}

DWORD GetThreadId(HANDLE h) {
  std::lock_guard lk(kernel_lock());
  Object* o = lookup(h);
  if (!o || o->kind != Object::kThread) return 0;
  return static_cast<ThreadObj*>(o)->tid;
}
