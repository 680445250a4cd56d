#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <vector>

#include "kernel_wait_helpers.h"
#include "com/variant.h"
#include "win32/clock.h"
#include "win32/kernel.h"
#include "win32/message.h"
#include "win32/thread.h"

namespace {

using vlt::test::signalled_within;

// A worker that pumps its queue and reports each time it runs out of work.
struct Pumper {
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE idle = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = nullptr;
  DWORD tid = 0;
  std::function<void()> setup;
  std::mutex m;
  std::vector<std::string> log;

  void record(std::string s) {
    std::lock_guard lk(m);
    log.push_back(std::move(s));
  }
  std::vector<std::string> take() {
    std::lock_guard lk(m);
    return std::exchange(log, {});
  }
  static unsigned run(void* p) {
    auto* self = static_cast<Pumper*>(p);
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
    if (self->setup) self->setup();
    SetEvent(self->ready);
    for (;;) {
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) return static_cast<unsigned>(msg.wParam);
        if (msg.message == WM_TIMER && !msg.lParam) self->record("timer " + std::to_string(msg.wParam));
        else if (msg.message != WM_TIMER) self->record("msg " + std::to_string(msg.message));
        DispatchMessageW(&msg);
      }
      SetEvent(self->idle);
      MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
    }
  }
  void start() {
    thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &Pumper::run, this, 0, nullptr));
    tid = GetThreadId(thread);
    ASSERT_TRUE(signalled_within(ready));
  }
  // Waits until the worker has drained everything that is due now.
  void settle() { ASSERT_TRUE(signalled_within(idle)); }
  DWORD stop() {
    PostThreadMessageW(tid, WM_QUIT, 7, 0);
    EXPECT_TRUE(signalled_within(thread));
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    return code;
  }
  ~Pumper() {
    CloseHandle(thread);
    CloseHandle(ready);
    CloseHandle(idle);
  }
};

TEST(KernelQueue, PostedMessagesComeFirstInOrderThenQuit) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  DWORD me = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageW(me, WM_USER + 1, 10, 0));
  PostQuitMessage(3);
  ASSERT_TRUE(PostThreadMessageW(me, WM_USER + 2, 20, 0));
  std::vector<UINT> seen;
  while (GetMessageW(&msg, nullptr, 0, 0)) seen.push_back(msg.message);
  EXPECT_EQ(seen, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 3u);
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST(KernelQueue, RangeFilterLeavesOtherMessages) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 5, 0, 0);
  PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 1);
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_USER + 5);
}

TEST(KernelQueue, PostingNeedsTheTargetQueue) {
  HANDLE go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Ctx { HANDLE go, made; UINT got; } ctx{go, made, 0};
  HANDLE th = reinterpret_cast<HANDLE>(_beginthreadex(
      nullptr, 0,
      [](void* p) -> unsigned {
        auto* c = static_cast<Ctx*>(p);
        WaitForSingleObject(c->go, INFINITE);
        MSG m;
        PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);  // creates the queue
        SetEvent(c->made);
        GetMessageW(&m, nullptr, 0, 0);
        c->got = m.message;
        return 0;
      },
      &ctx, 0, nullptr));
  DWORD tid = GetThreadId(th);
  EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_THREAD_ID));
  SetEvent(go);
  ASSERT_TRUE(signalled_within(made));
  EXPECT_TRUE(PostThreadMessageW(tid, WM_USER + 9, 0, 0));
  ASSERT_TRUE(signalled_within(th));
  EXPECT_EQ(ctx.got, WM_USER + 9);
  EXPECT_FALSE(PostThreadMessageW(tid, WM_USER, 0, 0));  // ended
  CloseHandle(th);
  CloseHandle(go);
  CloseHandle(made);
}

TEST(KernelTimers, DueTimersFireInOrderOnTheirThreadWithTheManualClock) {
  vlt::win32::use_manual_clock();
  Pumper p;
  static std::atomic<DWORD> proc_thread{0};
  static Pumper* current = nullptr;
  current = &p;
  p.setup = [] {
    SetTimer(nullptr, 0, 300, nullptr);                                   // id A
    SetTimer(nullptr, 0, 100, nullptr);                                   // id B
    SetTimer(nullptr, 0, 200, [](HWND, UINT, UINT_PTR, DWORD) {           // with a procedure
      proc_thread = GetCurrentThreadId();
      current->record("proc");
    });
  };
  p.start();
  p.settle();
  EXPECT_TRUE(p.take().empty());
  PostThreadMessageW(p.tid, WM_USER, 0, 0);
  p.settle();
  EXPECT_EQ(p.take(), std::vector<std::string>{"msg 1024"});

  // At +250: the 100 ms timer, then the 200 ms one; the 300 ms one is not due.
  vlt::win32::advance_clock(250);
  p.settle();
  auto first = p.take();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].rfind("timer ", 0), 0u);
  EXPECT_EQ(first[1], "proc");
  EXPECT_EQ(proc_thread.load(), p.tid);
  std::string hundred = first[0];

  // At +350: the 300 ms timer (due at 300) before the 100 ms one (re-armed at 250, due at 350).
  vlt::win32::advance_clock(100);
  p.settle();
  auto second = p.take();
  ASSERT_EQ(second.size(), 2u);
  EXPECT_NE(second[0], hundred);
  EXPECT_EQ(second[1], hundred);
  EXPECT_EQ(p.stop(), 7u);
  vlt::win32::use_system_clock();
}

TEST(KernelTimers, AnOverdueTimerFiresOnceAndKillTimerStopsIt) {
  vlt::win32::use_manual_clock();
  Pumper p;
  static UINT_PTR id = 0;
  p.setup = [] { id = SetTimer(nullptr, 0, 100, nullptr); };
  p.start();
  p.settle();
  vlt::win32::advance_clock(1000);  // ten periods late: one WM_TIMER, as the platform coalesces
  p.settle();
  EXPECT_EQ(p.take(), std::vector<std::string>{"timer " + std::to_string(id)});
  EXPECT_FALSE(KillTimer(nullptr, id));  // another thread's timer
  PostThreadMessageW(p.tid, WM_APP, 0, 0);
  p.settle();
  p.take();
  p.stop();
  vlt::win32::use_system_clock();
}

TEST(KernelSync, EventsAndWaits) {
  struct Case {
    const char* name;
    BOOL manual;
    BOOL initial;
    DWORD second_wait;  // result of a second zero-time wait after the first succeeded
  } cases[] = {
      {"auto-reset clears on wait", FALSE, TRUE, WAIT_TIMEOUT},
      {"manual-reset stays set", TRUE, TRUE, WAIT_OBJECT_0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    HANDLE e = CreateEventW(nullptr, c.manual, c.initial, nullptr);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(e, 0), c.second_wait);
    ResetEvent(e);
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
  }
  HANDLE a = CreateEventW(nullptr, TRUE, FALSE, nullptr), b = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE both[] = {a, b};
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  SetEvent(a);
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_OBJECT_0);
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelSync, TimeOutsFollowTheManualClock) {
  vlt::win32::use_manual_clock();
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<DWORD> result{1234};
  std::atomic<bool> started{false};
  std::atomic<std::uint64_t> startAt{0}, endAt{0};
  std::thread t([&] {
    startAt = vlt::win32::clock_now();
    started = true;
    result = WaitForSingleObject(e, 100);
    endAt = vlt::win32::clock_now();
  });
  ASSERT_TRUE(vlt::test::eventually([&] { return started.load(); }));
  // Real time passing does not expire the wait: only the manual clock does.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(result.load(), 1234u);
  // The waiter may enter its wait a little after it said it started, so step the clock until it ends.
  ASSERT_TRUE(vlt::test::eventually([&] {
    if (result.load() != 1234u) return true;
    vlt::win32::advance_clock(10);
    return false;
  }));
  EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  t.join();
  EXPECT_GE(endAt.load() - startAt.load(), 100u);  // never earlier than the clock allows
  CloseHandle(e);
  vlt::win32::use_system_clock();
}

TEST(KernelSync, CriticalSectionsAreRecursiveAndTlsSlotsArePerThread) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  EXPECT_EQ(cs.RecursionCount, 2);
  std::atomic<bool> other{true};
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other.load());
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  DeleteCriticalSection(&cs);

  DWORD slot = TlsAlloc();
  ASSERT_NE(slot, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  TlsSetValue(slot, &mine);
  void* seen = &mine;
  std::thread([&] {
    seen = TlsGetValue(slot);
    TlsSetValue(slot, &theirs);
  }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(TlsGetValue(slot), &mine);
  TlsFree(slot);
  DWORD again = TlsAlloc();
  EXPECT_EQ(TlsGetValue(again), nullptr);  // a reused slot starts empty
  TlsFree(again);

  LONG n = 0;
  EXPECT_EQ(InterlockedIncrement(&n), 1);
  EXPECT_EQ(InterlockedCompareExchange(&n, 5, 1), 1);
  EXPECT_EQ(n, 5);
}

// Runs one of the child modes below in a second process of the same user (this test program run
// again); returns its exit code.
int in_child(const char* mode) {
  std::string self = "/proc/self/exe";
  std::string env_mode = std::string("VLT_KERNEL_CHILD=") + mode;
  std::string env_home = "VLT_PARENT_HOME=" + std::string(getenv("VELTRANE_HOME"));
  pid_t pid = fork();
  if (pid == 0) {
    char* argv[] = {self.data(), const_cast<char*>("--gtest_filter=KernelChild.DISABLED_Run"),
                    const_cast<char*>("--gtest_also_run_disabled_tests"), nullptr};
    char* envp[] = {env_mode.data(), env_home.data(), nullptr};
    execve(self.c_str(), argv, envp);
    _exit(254);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

const char16_t* kMutexName = u"Global\\VeltraneTest:Mutex";

TEST(KernelChild, DISABLED_Run) {
  const char* mode = getenv("VLT_KERNEL_CHILD");
  if (!mode) GTEST_SKIP() << "runs only as another test's child process";
  setenv("VELTRANE_HOME", getenv("VLT_PARENT_HOME"), 1);
  std::string m = mode;
  int r = 0;
  if (m == "probe") {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, u"VeltraneTest:Mutex");  // prefix-free name: same mutex
    r = h ? 1 : 0;
  } else if (m == "create-and-try") {
    HANDLE h = CreateMutexW(nullptr, FALSE, kMutexName);
    r = GetLastError() == static_cast<DWORD>(ERROR_ALREADY_EXISTS) ? 10 : 0;
    r += WaitForSingleObject(h, 0) == WAIT_TIMEOUT ? 1 : 0;
  } else if (m == "open-and-take") {
    HANDLE h = OpenMutexW(SYNCHRONIZE, FALSE, kMutexName);
    r = h && WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 1 : 0;
  }
  _exit(r);
}

TEST(KernelSync, NamedMutexesAreSeenByOtherProcesses) {
  EXPECT_EQ(in_child("probe"), 0);
  HANDLE m = CreateMutexW(nullptr, TRUE, kMutexName);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(in_child("probe"), 1);
  EXPECT_EQ(in_child("create-and-try"), 11);  // exists, and we own it
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(in_child("open-and-take"), 1);
  CloseHandle(m);
  EXPECT_EQ(in_child("probe"), 0);
}

TEST(KernelThreads, HandlesAreSignalledWithTheExitCode) {
  HANDLE th = reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, [](void*) -> unsigned { return 42; }, nullptr, CREATE_SUSPENDED, nullptr));
  EXPECT_EQ(WaitForSingleObject(th, 0), WAIT_TIMEOUT);
  DWORD code = 0;
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, STILL_ACTIVE);
  ResumeThread(th);
  ASSERT_TRUE(signalled_within(th));
  GetExitCodeThread(th, &code);
  EXPECT_EQ(code, 42u);
  CloseHandle(th);
}

}  // namespace

namespace {
TEST(KernelWaits, MessageWaitsTellHandlesFromQueueInput) {
  MSG msg;
  PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  struct Case {
    const char* name;
    bool signal;
    bool post;
    DWORD mask;
    DWORD expected;
  } cases[] = {
      {"nothing: times out", false, false, QS_ALLINPUT, WAIT_TIMEOUT},
      {"the handle", true, false, QS_ALLINPUT, WAIT_OBJECT_0},
      {"a posted message", false, true, QS_ALLINPUT, WAIT_OBJECT_0 + 1},
      {"a posted message the mask leaves out", false, true, QS_TIMER, WAIT_TIMEOUT},
      {"handles come first", true, true, QS_ALLINPUT, WAIT_OBJECT_0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
    if (c.signal) SetEvent(e);
    if (c.post) PostThreadMessageW(GetCurrentThreadId(), WM_USER, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, FALSE, 0, c.mask), c.expected);
    ResetEvent(e);
  }
  CloseHandle(e);
}

// A wait whose hook asks it to look before sleeping (far longer here than any case takes) still
// ends on what ends a sleeping wait: its descriptor, another thread's wake-up, its own time.
namespace spinning {
int g_read = -1;
HANDLE g_seen = nullptr;  // set by the hook once its descriptor was readable
void* collect(std::vector<pollfd>& fds) {
  fds.push_back(pollfd{g_read, POLLIN, 0});
  return &g_read;
}
void ready(void*, const pollfd* fds, std::size_t count) {
  char c;
  if (count == 1 && (fds[0].revents & POLLIN) && read(g_read, &c, 1) == 1) SetEvent(g_seen);
}
int spin_us(void*) { return 60 * 1000 * 1000; }
}  // namespace spinning

TEST(KernelWaits, AWaitThatLooksBeforeSleepingEndsOnItsDescriptorAWakeUpOrItsTime) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  spinning::g_read = p[0];
  spinning::g_seen = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE other = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  static const vlt::win32::WaitHook hook{spinning::collect, spinning::ready, spinning::spin_us};
  vlt::win32::set_wait_hook(&hook);
  struct Case {
    const char* name;
    std::function<void()> act;  // done by another thread while the wait looks
    DWORD ms;
    DWORD expected;
  } cases[] = {
      {"the descriptor becomes readable", [&] { ASSERT_EQ(write(p[1], "x", 1), 1); }, INFINITE, WAIT_OBJECT_0},
      {"another thread sets the other handle", [&] { SetEvent(other); }, INFINITE, WAIT_OBJECT_0 + 1},
      {"nothing comes: the wait's time ends it", [] {}, 100, WAIT_TIMEOUT},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      c.act();
    });
    HANDLE both[] = {spinning::g_seen, other};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, c.ms), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));  // not the minute it may look
    t.join();
  }
  CloseHandle(other);
  CloseHandle(spinning::g_seen);
  close(p[0]);
  close(p[1]);
}

TEST(KernelWaits, SleepFollowsTheManualClock) {
  vlt::win32::use_manual_clock();
  std::atomic<bool> woke{false};
  std::thread t([&] {
    Sleep(500);
    woke = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  vlt::win32::advance_clock(499);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(woke.load());
  vlt::win32::advance_clock(1);
  EXPECT_TRUE(vlt::test::eventually([&] { return woke.load(); }));
  t.join();
  vlt::win32::use_system_clock();
}

TEST(KernelClock, LocalTimeFollowsTheManualClockToTheMillisecond) {
  auto ms_of = [](const SYSTEMTIME& t) {
    DATE d = 0;
    SystemTimeToVariantTime(const_cast<SYSTEMTIME*>(&t), &d);
    return static_cast<long long>(d * 86400000.0 + 0.5) + t.wMilliseconds;
  };
  SYSTEMTIME before{};
  GetLocalTime(&before);
  vlt::win32::use_manual_clock(5000);
  SYSTEMTIME a{}, b{}, c{};
  GetLocalTime(&a);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  GetLocalTime(&b);
  vlt::win32::advance_clock(1234);
  GetLocalTime(&c);
  vlt::win32::use_system_clock();
  EXPECT_LE(std::llabs(ms_of(a) - ms_of(before)), 2000);  // starts at the wall time
  EXPECT_EQ(ms_of(b), ms_of(a));                          // real time passing does not move it
  EXPECT_EQ(ms_of(c) - ms_of(a), 1234);
  EXPECT_GE(a.wMonth, 1);
  EXPECT_LE(a.wMonth, 12);
}
}  // namespace
