// Worker threads, plug-in threads and the pool, run for real: objects created on a worker and
// called through marshalled references, traced failures, bounded starts, ordered and parallel
// pool items.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "VltBase.h"
#include "atl/object.h"
#include "com/apartment.h"
#include "testsupport/home.h"
#include "threads.h"
#include "vltbase/invoke.h"
#include "vltbase/trace.h"
#include "vltbase/variant_util.h"

namespace {

using server::CComThread;
using server::CProxyThread;
using server::CThreadPool;

constexpr CLSID kAjaxList = "3EDA4E47-5039-49F8-9AE9-90B322219BB3"_guid;
constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;  // not copied by value
constexpr UINT kFail = WM_USER + 1;
constexpr UINT kPing = WM_USER + 2;

class ThreadsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(CoInitialize(nullptr), S_OK); }
  void TearDown() override {
    vlt::win32::use_system_clock();
    CoUninitialize();
  }
};

// A worker that makes the core library's Tools on itself and answers two test messages.
class ListThread : public CComThread {
 public:
  ListThread() : CComThread(u"Lists") {}
  HANDLE pinged = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> sawInput{false};
  ~ListThread() override { CloseHandle(pinged); }

 protected:
  const CLSID* GetClassIds() override {
    static const CLSID ids[] = {kTools, GUID_NULL};
    return ids;
  }
  bool OnInit() override {
    CComPtr<IDispatch> in;
    GetThreadInput(0, &in);
    sawInput = in != nullptr;
    return true;
  }
  int HandleMessage(const MSG& m) override {
    if (m.message == kFail) throw atl::com_error(E_ACCESSDENIED);
    if (m.message == kPing) return SetEvent(pinged), 1;
    return 0;
  }
};

TEST_F(ThreadsTest, ObjectsMadeOnAWorkerAreCalledThroughMarshalledReferencesAndDisconnectWhenItQuits) {
  ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
  ListThread t;
  auto* params = new server::CComThreadParam;
  CComPtr<IDispatch> input;
  ASSERT_EQ(CoCreateInstance(kAjaxList, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&input)), S_OK);
  params->AddInput(input);
  ASSERT_TRUE(t.Start(params));
  EXPECT_TRUE(t.sawInput);

  CComPtr<IDispatch> tools;
  ASSERT_EQ(t.GetResult(0, &tools), S_OK);
  ASSERT_TRUE(tools);
  CComPtr<IDispatch> none;
  EXPECT_EQ(t.GetResult(1, &none), S_OK);  // past the end: S_OK with nothing
  EXPECT_FALSE(none);

  CComVariant empty;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &empty, tools, u"EmptyGuid"), S_OK);
  EXPECT_EQ(vltbase::VariantToString(empty), u"{00000000-0000-0000-0000-000000000000}");

  EXPECT_TRUE(t.Stop(true));
  EXPECT_FALSE(t.HasHandle());
  HRESULT after = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &empty, tools, u"EmptyGuid");
  EXPECT_EQ(after, RPC_E_DISCONNECTED);
}

TEST_F(ThreadsTest, AFailingMessageLeavesOneTraceEntryAndTheThreadRunsOn) {
  vlt::test::ScopedTempFolder tmp(vlt::test::home() + "/tmp");  // the trace's file goes with the home
  vltbase::TraceEnable(true);
  ListThread t;
  ASSERT_TRUE(t.Start());  // no class registered: the object slot stays empty
  CComPtr<IDispatch> tools;
  EXPECT_EQ(t.GetResult(0, &tools), S_OK);
  EXPECT_FALSE(tools);
  ASSERT_TRUE(t.PostMessage(kFail, 0, 0));
  ASSERT_TRUE(t.PostMessage(kPing, 0, 0));
  ASSERT_EQ(WaitForSingleObject(t.pinged, 10000), WAIT_OBJECT_0);
  char16_t buf[128] = {};
  vltbase::TraceRead(u"VeltraneServer:Thread", u"Lists", u"", buf, 128, 1);
  EXPECT_EQ(std::u16string(buf), u"Thread_HandleMessage:80070005,Unknown error 0x80070005");
  EXPECT_TRUE(t.Stop(true));
  vltbase::TraceEnable(false);
}

TEST(ThreadTexts, ErrorTextsOfTheTraces) {
  struct {
    HRESULT hr;
    const char16_t* text;
  } cases[] = {{VLT_E_PLUGIN_TOO_OLD, u"IDispatch error #289"},
               {static_cast<HRESULT>(0x80040200), u"Unknown error 0x80040200"},
               {E_FAIL, u"Unknown error 0x80004005"}};
  for (auto& c : cases) EXPECT_EQ(server::ComErrorText(c.hr), c.text);
}

// A worker whose start hangs until the test lets it go.
class StuckThread : public CComThread {
 public:
  StuckThread() : CComThread(u"Stuck") {}
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  ~StuckThread() override { CloseHandle(gate); }

 protected:
  bool OnInit() override { return WaitForSingleObject(gate, INFINITE) == WAIT_OBJECT_0; }
};

TEST_F(ThreadsTest, AThreadThatNeverReportsReadyFailsItsStartInsteadOfHanging) {
  StuckThread never;
  EXPECT_TRUE(never.Finished());  // never started

  vlt::win32::use_manual_clock();
  StuckThread t;
  std::atomic<bool> returned{false};
  std::thread clock([&] {
    while (!returned) {
      vlt::win32::advance_clock(server::kThreadStartTimeoutMs);
      std::this_thread::yield();
    }
  });
  bool started = t.Start();
  returned = true;
  clock.join();
  EXPECT_FALSE(started);
  EXPECT_TRUE(t.HasHandle());  // still watched, so that its end is seen
  SetEvent(t.gate);
  EXPECT_TRUE(t.Stop(true));
  EXPECT_TRUE(t.Finished());
}

// A proxy that records its disposal.
class FakeProxy : public atl::Object<FakeProxy, IDispatch, IDisposable> {
 public:
  static inline std::atomic<int> disposed{0};
  static inline std::atomic<DWORD> madeOn{0};
  HRESULT FinalConstruct() { return madeOn = GetCurrentThreadId(), S_OK; }
  HRESULT Dispose() override { return ++disposed, S_OK; }
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return ids[0] = 1, S_OK; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* r, EXCEPINFO*, UINT*) override {
    if (r) r->vt = VT_I4, r->lVal = static_cast<LONG>(GetCurrentThreadId());
    return S_OK;
  }
};

struct MakeProxy : CProxyThread::Request {
  HRESULT hr = S_OK;
  HRESULT Build(IUnknown** out) override {
    if (FAILED(hr)) return hr;
    auto p = atl::make<FakeProxy>();
    return p->QueryInterface(IUnknown::iid, reinterpret_cast<void**>(out));
  }
};

TEST_F(ThreadsTest, PluginThreadsBuildProxiesOnThemselvesAndDisposeThemWhenTheyEnd) {
  CProxyThread t;
  auto failing = std::make_shared<MakeProxy>();
  failing->hr = E_ACCESSDENIED;
  CComPtr<IDispatch> p;
  EXPECT_EQ(t.Create(failing, IDispatch::iid, reinterpret_cast<void**>(&p)), E_FAIL);  // not started: refused at once

  ASSERT_TRUE(t.Start());
  IUnknown* object = nullptr;
  ASSERT_EQ(t.Create(std::make_shared<MakeProxy>(), IDispatch::iid, reinterpret_cast<void**>(&p), &object), S_OK);
  EXPECT_TRUE(object);
  EXPECT_EQ(FakeProxy::madeOn.load(), t.ThreadId());
  CComVariant where;
  ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &where, p, u"Where"), S_OK);
  EXPECT_EQ(static_cast<DWORD>(where.lVal), t.ThreadId());
  CComPtr<IDispatch> q;
  EXPECT_EQ(t.Create(failing, IDispatch::iid, reinterpret_cast<void**>(&q)), E_ACCESSDENIED);
  EXPECT_EQ(t.ProxyCount(), 1u);
  t.Stop(true);
  EXPECT_EQ(FakeProxy::disposed.load(), 1);
}

// Pool items: a function and what it records.
struct Job : CThreadPool::IWorkItemParam {
  std::function<void()> fn;
  explicit Job(std::function<void()> f) : fn(std::move(f)) {}
  static void Run(CThreadPool::IWorkItemParam* r) { static_cast<Job*>(r)->fn(); }
};

TEST(ThreadPool, SelectorItemsRunInOrderOnOneWorkerAndAnyItemsSideBySide) {
  CThreadPool pool;
  pool.SetMaximumWorkers(10);
  pool.SetMinimumIdle(2);
  ASSERT_TRUE(pool.Start());

  std::mutex lock;
  std::vector<std::pair<int, DWORD>> order;
  std::atomic<int> inside{0}, most{0};
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  constexpr int kOrdered = 6;
  for (int i = 0; i < kOrdered; ++i) {
    auto* job = new Job([&, i] {
      int now = ++inside;
      most = std::max(most.load(), now);
      {
        std::lock_guard<std::mutex> hold(lock);
        order.emplace_back(i, GetCurrentThreadId());
      }
      Sleep(0);
      --inside;
      if (i == kOrdered - 1) SetEvent(done);
    });
    ASSERT_TRUE(pool.QueueWork(&Job::Run, job, 0, 1, 1));
  }
  ASSERT_EQ(WaitForSingleObject(done, 10000), WAIT_OBJECT_0);
  ASSERT_EQ(order.size(), static_cast<size_t>(kOrdered));
  for (int i = 0; i < kOrdered; ++i) {
    EXPECT_EQ(order[i].first, i);
    EXPECT_EQ(order[i].second, order[0].second);
  }
  EXPECT_EQ(most.load(), 1);

  // Two "any" items that each wait for the other finish only when they run at the same time.
  std::atomic<int> met{0};
  HANDLE both = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    auto* job = new Job([&] {
      if (++met == 2) SetEvent(both);
      if (WaitForSingleObject(both, 10000) == WAIT_OBJECT_0) ++finished;
    });
    ASSERT_TRUE(pool.QueueWork(&Job::Run, job, 0, 1, -1));
  }
  for (int spins = 0; finished < 2 && spins < 100000; ++spins) Sleep(0);
  EXPECT_EQ(finished.load(), 2);

  // The first item started the workers of selectors 0 and 1 and one for any item.
  auto selectors = pool.WorkerSelectors();
  ASSERT_GE(selectors.size(), 3u);
  EXPECT_EQ(selectors[0], 0);
  EXPECT_EQ(selectors[1], 1);
  EXPECT_EQ(selectors[2], -1);
  for (size_t i = 3; i < selectors.size(); ++i) EXPECT_EQ(selectors[i], -1);

  pool.Stop(true);
  Job spare([] {});
  EXPECT_FALSE(pool.QueueWork(&Job::Run, &spare, 0, 1, -1));  // refused after Stop; the caller keeps it
  EXPECT_FALSE(pool.QueueWork(&Job::Run, &spare, 0, 1, 300));
  EXPECT_TRUE(pool.Finished());
  CloseHandle(done);
  CloseHandle(both);
}

TEST(ThreadPool, ItemsStillQueuedAtStopAreDestroyedNotRun) {
  CThreadPool pool;
  ASSERT_TRUE(pool.Start());
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<int> ran{0}, destroyed{0};
  struct Counted : Job {
    std::atomic<int>* d;
    Counted(std::function<void()> f, std::atomic<int>* dd) : Job(std::move(f)), d(dd) {}
    ~Counted() override { ++*d; }
  };
  ASSERT_TRUE(pool.QueueWork(&Job::Run, new Counted([&] { WaitForSingleObject(gate, 10000), ++ran; }, &destroyed), 0, 1, 0));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(pool.QueueWork(&Job::Run, new Counted([&] { ++ran; }, &destroyed), 0, 1, 0));
  while (pool.PendingWork(0) < 4) Sleep(0);
  pool.Stop(false);
  SetEvent(gate);
  pool.Stop(true);
  while (!pool.Finished()) Sleep(0);
  EXPECT_EQ(destroyed.load(), 4);
  EXPECT_GE(ran.load(), 1);
  CloseHandle(gate);
}

}  // namespace
