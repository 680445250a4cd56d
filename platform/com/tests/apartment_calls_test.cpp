#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "../../win32/tests/kernel_wait_helpers.h"
#include "apartment_testobjects.h"

namespace {
using vlt::com::ApartmentThread;
using vlt::test::call;
using vlt::test::long_of;
using vlt::test::Scripted;

struct Sta {
  Sta() { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK); }
  ~Sta() { CoUninitialize(); }
};

// Builds an object on the worker and hands the main thread a marshalled pointer to it.
CComPtr<IDispatch> object_on(ApartmentThread& worker, std::function<void(Scripted&)> setup) {
  IStream* stm = nullptr;
  worker.run([&] {
    auto obj = vlt::test::scripted();
    setup(*obj);
    return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(obj.p), &stm);
  });
  CComPtr<IDispatch> d;
  EXPECT_EQ(CoGetInterfaceAndReleaseStream(stm, IDispatch::iid, reinterpret_cast<void**>(&d)), S_OK);
  return d;
}

// An object on `worker` whose Block sets `inside` and waits for `release`: a call that stays
// outgoing until the test lets it go.
CComPtr<IDispatch> blocking_on(ApartmentThread& worker, HANDLE inside, HANDLE release) {
  return object_on(worker, [=](Scripted& s) {
    s.add(u"Block", [=](auto&, VARIANT*) {
      SetEvent(inside);
      WaitForSingleObject(release, INFINITE);
      return S_OK;
    });
  });
}

TEST(ApartmentCalls, RunOnTheOwnerServeCallbacksAndDisconnectWhenItEnds) {
  Sta sta;
  DWORD main_thread = GetCurrentThreadId();
  auto worker = std::make_unique<ApartmentThread>();
  DWORD worker_thread = worker->thread_id();
  CComPtr<IDispatch> obj = object_on(*worker, [](Scripted& s) {
    s.add(u"Thread", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = static_cast<LONG>(GetCurrentThreadId()); return S_OK; });
    // Calls back into the caller's object during the call and returns what the callback said.
    s.add(u"Ask", [](std::vector<VARIANT*>& a, VARIANT* r) {
      if (a.size() != 1 || a[0]->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      return call(a[0]->pdispVal, u"Where", {CComVariant(7)}, r);
    });
  });
  ASSERT_TRUE(obj);
  CComVariant r;
  ASSERT_EQ(call(obj, u"Thread", {}, &r), S_OK);
  EXPECT_EQ(static_cast<DWORD>(long_of(r)), worker_thread);

  auto cb = vlt::test::scripted();
  std::atomic<DWORD> cb_thread{0};
  cb->add(u"Where", [&](std::vector<VARIANT*>& a, VARIANT* res) {
    cb_thread = GetCurrentThreadId();
    res->vt = VT_I4;
    res->lVal = long_of(*a[0]) * 6;
    return S_OK;
  });
  CComVariant answer;
  ASSERT_EQ(call(obj, u"Ask", {CComVariant(static_cast<IDispatch*>(cb.p))}, &answer), S_OK);
  EXPECT_EQ(long_of(answer), 42);
  EXPECT_EQ(cb_thread.load(), main_thread);  // served by the caller's apartment while it waited

  worker.reset();  // the worker's apartment ends
  CComVariant after;
  EXPECT_EQ(call(obj, u"Thread", {}, &after), RPC_E_DISCONNECTED);
  DISPID id;
  LPOLESTR ping = const_cast<LPOLESTR>(u"Ping");
  EXPECT_EQ(obj->GetIDsOfNames(IID_NULL, &ping, 1, 0, &id), RPC_E_DISCONNECTED);
}

TEST(ApartmentCalls, TwoUnmarshalsInOneApartmentGiveOneProxy) {
  Sta sta;
  ApartmentThread worker;
  IStream* s1 = nullptr;
  IStream* s2 = nullptr;
  worker.run([&] {
    auto obj = vlt::test::scripted();
    CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(obj.p), &s1);
    return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(obj.p), &s2);
  });
  CComPtr<IDispatch> a, b;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(s1, IDispatch::iid, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(s2, IDispatch::iid, reinterpret_cast<void**>(&b)), S_OK);
  EXPECT_TRUE(a.IsEqualObject(b));
  EXPECT_EQ(a.p, b.p);
  CComPtr<IDispatchEx> ex;
  EXPECT_EQ(a->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex)), E_NOINTERFACE);  // the object has none
  // A proxy belongs to its apartment.
  std::atomic<HRESULT> other{S_OK};
  std::thread([&] {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CComVariant r;
    other = call(a, u"Nothing", {}, &r);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other.load(), RPC_E_WRONG_THREAD);
}

TEST(ApartmentCalls, ValuesTravelBothWaysIncludingByReference) {
  Sta sta;
  ApartmentThread worker;
  CComPtr<IDispatch> obj = object_on(worker, [](Scripted& s) {
    s.add(u"Twice", [](std::vector<VARIANT*>& a, VARIANT* r) {
      // a[0]: VARIANT byref (doubled in place), a[1]: BSTR (echoed back longer)
      if (a.size() != 2 || a[0]->vt != (VT_BYREF | VT_VARIANT) || a[1]->vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      VARIANT* inner = a[0]->pvarVal;
      inner->lVal *= 2;
      std::u16string s(vlt::view(a[1]->bstrVal));
      r->vt = VT_BSTR;
      r->bstrVal = SysAllocString((s + s).c_str());
      return S_OK;
    });
    s.add(u"Fail", [](auto&, VARIANT*) { return atl::SetErrorInfoText(E_ACCESSDENIED, u"not yours"); });
  });
  VARIANT inner;
  inner.vt = VT_I4;
  inner.lVal = 21;
  VARIANT byref;
  byref.vt = VT_BYREF | VT_VARIANT;
  byref.pvarVal = &inner;
  CComVariant text(u"ab");
  VARIANT args[2] = {text, byref};  // reverse order
  DISPID id;
  LPOLESTR n = const_cast<LPOLESTR>(u"twice");
  ASSERT_EQ(obj->GetIDsOfNames(IID_NULL, &n, 1, 0, &id), S_OK);
  DISPPARAMS dp{args, nullptr, 2, 0};
  CComVariant r;
  ASSERT_EQ(obj->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &dp, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(inner.lVal, 42);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(vlt::view(r.bstrVal), u"abab");

  CComVariant none;
  EXPECT_EQ(call(obj, u"Fail", {}, &none), E_ACCESSDENIED);
  EXPECT_EQ(atl::TakeErrorDescription(), u"not yours");  // error information crossed too
}

TEST(ApartmentCalls, TheGlobalInterfaceTableHandsAnObjectToAnyApartment) {
  Sta sta;
  auto obj = vlt::test::scripted();
  obj->add(u"Thread", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = static_cast<LONG>(GetCurrentThreadId()); return S_OK; });
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IGlobalInterfaceTable::iid,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<IDispatch*>(obj.p), IDispatch::iid, &cookie), S_OK);
  ApartmentThread worker;
  std::atomic<LONG> seen{0};
  for (int i = 0; i < 2; ++i) {  // a table entry unmarshals any number of times
    EXPECT_EQ(worker.run([&] {
      CComPtr<IDispatch> d;
      HRESULT hr = git->GetInterfaceFromGlobal(cookie, IDispatch::iid, reinterpret_cast<void**>(&d));
      if (FAILED(hr)) return hr;
      CComVariant r;
      hr = call(d, u"Thread", {}, &r);
      seen = long_of(r);
      return hr;
    }), S_OK);
    EXPECT_EQ(static_cast<DWORD>(seen.load()), GetCurrentThreadId());
  }
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
}

// Proxies of one object made and dropped on several threads of one apartment at once: a proxy
// whose last reference went on one thread is never handed out again by another.
TEST(ApartmentCalls, ProxiesOfOneObjectComeAndGoOnManyThreadsAtOnce) {
  Sta sta;
  auto obj = vlt::test::scripted();
  obj->add(u"One", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = 1; return S_OK; });
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IGlobalInterfaceTable::iid,
                             reinterpret_cast<void**>(&git)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(static_cast<IDispatch*>(obj.p), IDispatch::iid, &cookie), S_OK);
  std::atomic<int> failed{0}, running{4};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < 400; ++i) {
        CComPtr<IDispatch> d;
        if (FAILED(git->GetInterfaceFromGlobal(cookie, IDispatch::iid, reinterpret_cast<void**>(&d))) || !d) ++failed;
      }
      CoUninitialize();
      --running;
    });
  // The object's apartment serves what the proxies ask of it meanwhile.
  while (running > 0) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    Sleep(1);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
}

TEST(ApartmentCalls, DisconnectedObjectsAnswerDisconnected) {
  Sta sta;
  ApartmentThread worker;
  CComPtr<IUnknown> target;
  CComPtr<IDispatch> obj = object_on(worker, [&](Scripted& s) {
    s.add(u"One", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = 1; return S_OK; });
    target = static_cast<IDispatch*>(&s);
  });
  CComVariant r;
  ASSERT_EQ(call(obj, u"One", {}, &r), S_OK);
  worker.run([&] { return CoDisconnectObject(target, 0); });
  EXPECT_EQ(call(obj, u"One", {}, &r), RPC_E_DISCONNECTED);
  worker.run([&] { target.Release(); return S_OK; });
}

TEST(ApartmentCalls, CoWaitForMultipleHandlesServesIncomingCalls) {
  Sta sta;
  auto obj = vlt::test::scripted();
  std::atomic<DWORD> ran_on{0};
  obj->add(u"Here", [&](auto&, VARIANT*) { ran_on = GetCurrentThreadId(); return S_OK; });
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  IStream* stm = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(obj.p), &stm), S_OK);
  ApartmentThread caller;
  caller.post([stm, done] {
    CComPtr<IDispatch> d;
    CoGetInterfaceAndReleaseStream(stm, IDispatch::iid, reinterpret_cast<void**>(&d));
    CComVariant r;
    call(d, u"Here", {}, &r);
    SetEvent(done);
  });
  DWORD index = 99;
  EXPECT_EQ(CoWaitForMultipleHandles(0, 5000, 1, &done, &index), S_OK);  // the call ran here meanwhile
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(ran_on.load(), GetCurrentThreadId());
  ResetEvent(done);
  EXPECT_EQ(CoWaitForMultipleHandles(0, 0, 1, &done, &index), RPC_E_TIMEOUT);
  CloseHandle(done);
}

// ---- timers and messages while waiting on an outgoing call
TEST(ApartmentLoops, TimersFireInOrderAndAWaitingCallerStillFiresItsOwn) {
  vlt::win32::use_manual_clock();
  {
    Sta sta;
    ApartmentThread worker;
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CComPtr<IDispatch> obj = blocking_on(worker, inside, release);
    static std::mutex m;
    static std::vector<std::string> fired;
    static DWORD owner = 0;
    owner = GetCurrentThreadId();
    auto proc = [](HWND, UINT, UINT_PTR id, DWORD) {
      std::lock_guard lk(m);
      fired.push_back(GetCurrentThreadId() == owner ? "t" + std::to_string(id) : "wrong thread");
    };
    UINT_PTR late = SetTimer(nullptr, 0, 200, proc);
    UINT_PTR early = SetTimer(nullptr, 0, 100, proc);
    PostThreadMessageW(GetCurrentThreadId(), WM_USER + 1, 0, 0);

    // The call blocks on the worker; meanwhile this thread's timers come due and fire.
    std::thread driver([&] {
      vlt::test::signalled_within(inside);
      vlt::win32::advance_clock(250);
      vlt::test::eventually([&] { std::lock_guard lk(m); return fired.size() == 2; });
      SetEvent(release);
    });
    CComVariant r;
    EXPECT_EQ(call(obj, u"Block", {}, &r), S_OK);
    driver.join();
    {
      std::lock_guard lk(m);
      EXPECT_EQ(fired, (std::vector<std::string>{"t" + std::to_string(early), "t" + std::to_string(late)}));
    }
    // The thread message waited for the thread's own loop.
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, WM_USER + 1);
    KillTimer(nullptr, late);
    KillTimer(nullptr, early);
    CloseHandle(inside);
    CloseHandle(release);
  }
  vlt::win32::use_system_clock();
}

// Work for the thread at rest is not run by the wait of a call the thread makes, nor by a modal
// loop begun after it, though plain posted work is: it runs once both have ended, in the order it
// was posted. Work posted inside the modal loop runs in it, once the loop's own call returned.
TEST(ApartmentLoops, WorkForTheThreadAtRestWaitsOutItsCallsAndModalLoops) {
  Sta sta;
  ApartmentThread worker;
  CComPtr<IDispatch> obj = object_on(worker, [](Scripted& s) { s.add(u"Ping", [](auto&, VARIANT*) { return S_OK; }); });
  std::vector<std::string> log;
  ASSERT_TRUE(vlt::com::post_at_rest([&] { log.push_back("rest 1"); }));
  ASSERT_TRUE(vlt::win32::post_task(GetCurrentThreadId(), [&] { log.push_back("task"); }));
  ASSERT_TRUE(vlt::com::post_at_rest([&] { log.push_back("rest 2"); }));
  CComVariant r;
  EXPECT_EQ(call(obj, u"Ping", {}, &r), S_OK);
  log.push_back("returned");
  {
    vlt::com::ModalScope modal;
    ASSERT_TRUE(vlt::com::post_at_rest([&] { log.push_back("dialog's"); }));
    EXPECT_EQ(call(obj, u"Ping", {}, &r), S_OK);
    log.push_back("dialog's call returned");
    vlt::win32::run_tasks();
    log.push_back("modal");
  }
  vlt::win32::run_tasks();
  EXPECT_EQ(log, (std::vector<std::string>{"task", "returned", "dialog's call returned", "dialog's", "modal", "rest 1", "rest 2"}));
}

// ---- the message filter
class Filter final : public atl::Object<Filter, IMessageFilter> {
 public:
  std::function<DWORD(DWORD)> incoming;
  std::function<DWORD(DWORD)> retry;
  DWORD HandleInComingCall(DWORD type, void*, DWORD, INTERFACEINFO*) override {
    return incoming ? incoming(type) : SERVERCALL_ISHANDLED;
  }
  DWORD RetryRejectedCall(void*, DWORD, DWORD rejectType) override { return retry ? retry(rejectType) : 0xFFFFFFFF; }
  DWORD MessagePending(void*, DWORD, DWORD) override { return PENDINGMSG_WAITDEFPROCESS; }
};

// A filter that logs each incoming call's type and turns away the top-level calls that come
// while its thread waits on a call of its own (as the page threads' filter does).
CComPtr<Filter> refusing_while_waiting(std::vector<DWORD>& types) {
  auto f = atl::make<Filter>();
  f->incoming = [&types](DWORD type) {
    types.push_back(type);
    return type == CALLTYPE_TOPLEVEL_CALLPENDING ? SERVERCALL_RETRYLATER : SERVERCALL_ISHANDLED;
  };
  return f;
}

// A server apartment that is inside an outgoing call (to `holder`) until released.
struct BusyServer {
  ApartmentThread server, holder;
  HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  CComPtr<IDispatch> obj;  // on server: Hold() calls holder's Wait; Ping() answers 1
  std::vector<DWORD> call_types;
  std::thread busy;

  explicit BusyServer(DWORD verdict = SERVERCALL_RETRYLATER) {
    CComPtr<IDispatch> waiter = object_on(server, [&](Scripted&) {});  // placeholder to create the server apartment
    IStream* hs = nullptr;
    holder.run([&] {
      auto w = vlt::test::scripted();
      w->add(u"Wait", [this](auto&, VARIANT*) {
        SetEvent(inside);
        WaitForSingleObject(release, INFINITE);
        return S_OK;
      });
      return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(w.p), &hs);
    });
    IStream* os = nullptr;
    server.run([&] {
      auto f = atl::make<Filter>();
      f->incoming = [this, verdict](DWORD type) {
        call_types.push_back(type);
        return type == CALLTYPE_TOPLEVEL_CALLPENDING ? verdict : SERVERCALL_ISHANDLED;
      };
      CoRegisterMessageFilter(f, nullptr);
      CComPtr<IDispatch> w;
      CoGetInterfaceAndReleaseStream(hs, IDispatch::iid, reinterpret_cast<void**>(&w));
      auto s = vlt::test::scripted();
      s->add(u"Hold", [w](auto&, VARIANT*) { CComVariant r; return call(w, u"Wait", {}, &r); });
      s->add(u"Ping", [](auto&, VARIANT* r) { r->vt = VT_I4; r->lVal = 1; return S_OK; });
      return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(s.p), &os);
    });
    CoGetInterfaceAndReleaseStream(os, IDispatch::iid, reinterpret_cast<void**>(&obj));
    // Another apartment makes the server busy.
    IStream* bs = nullptr;
    CoMarshalInterThreadInterfaceInStream(IDispatch::iid, obj, &bs);
    busy = std::thread([bs] {
      CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
      CComPtr<IDispatch> d;
      CoGetInterfaceAndReleaseStream(bs, IDispatch::iid, reinterpret_cast<void**>(&d));
      CComVariant r;
      call(d, u"Hold", {}, &r);
      d.Release();
      CoUninitialize();
    });
    EXPECT_TRUE(vlt::test::signalled_within(inside));
  }
  ~BusyServer() {
    SetEvent(release);
    busy.join();
    obj.Release();
    CloseHandle(inside);
    CloseHandle(release);
  }
};

TEST(ApartmentFilter, RetryRulesForCallsToABusyServer) {
  struct Case {
    const char* name;
    DWORD verdict;         // the busy server's HandleInComingCall answer
    bool filter;           // the caller has a message filter
    DWORD answer;          // what its RetryRejectedCall returns
    HRESULT expected;      // of the call once the server is free (or given up)
    bool advance;          // a wait that needs the clock moved
  } cases[] = {
      {"no filter: retry-later comes back", SERVERCALL_RETRYLATER, false, 0, RPC_E_SERVERCALL_RETRYLATER, false},
      {"no filter: rejected comes back", SERVERCALL_REJECTED, false, 0, RPC_E_CALL_REJECTED, false},
      {"-1 gives up", SERVERCALL_RETRYLATER, true, 0xFFFFFFFF, RPC_E_CALL_REJECTED, false},
      {"a rejected call is retried too", SERVERCALL_REJECTED, true, 0, S_OK, false},
      {"below 100 retries at once", SERVERCALL_RETRYLATER, true, 0, S_OK, false},
      {"100 or more waits that long", SERVERCALL_RETRYLATER, true, 150, S_OK, true},
  };
  vlt::win32::use_manual_clock();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    Sta sta;
    BusyServer bs(c.verdict);
    std::atomic<int> retries{0};
    if (c.filter) {
      auto f = atl::make<Filter>();
      f->retry = [&](DWORD type) {
        EXPECT_EQ(type, c.verdict);
        if (++retries == 3 && c.answer != 0xFFFFFFFF && !c.advance) SetEvent(bs.release);  // server frees up
        return c.answer;
      };
      CoRegisterMessageFilter(f, nullptr);
    }
    std::thread clock;
    std::atomic<bool> done{false};
    if (c.advance) {
      clock = std::thread([&] {
        // Only after the clock has moved the full wait does the retry happen.
        vlt::test::eventually([&] { return retries.load() == 1; });
        vlt::win32::advance_clock(149);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_EQ(retries.load(), 1);
        SetEvent(bs.release);
        vlt::win32::advance_clock(1);
        // Should the server still be busy at that retry, the next wait needs the clock moved too.
        while (!done) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          vlt::win32::advance_clock(150);
        }
      });
    }
    CComVariant r;
    EXPECT_EQ(call(bs.obj, u"Ping", {}, &r), c.expected);
    done = true;
    if (clock.joinable()) clock.join();
    if (c.expected == S_OK) {
      EXPECT_EQ(long_of(r), 1);
    }
    SetEvent(bs.release);
    CoRegisterMessageFilter(nullptr, nullptr);
  }
  vlt::win32::use_system_clock();
}

// A thread that turns away top-level calls while it waits still serves the callbacks of a call it
// made from a timer during that wait: the later call has to return before the earlier one can.
TEST(ApartmentFilter, CallbacksOfACallMadeDuringAnotherCallsWaitAreNested) {
  vlt::win32::use_manual_clock();
  {
    Sta sta;
    ApartmentThread blocker, asker;
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CComPtr<IDispatch> block = blocking_on(blocker, inside, release);
    // Calls back into the caller's object while it serves the call.
    static CComPtr<IDispatch> ask;
    ask = object_on(asker, [](Scripted& s) {
      s.add(u"Ask", [](std::vector<VARIANT*>& a, VARIANT* r) {
        if (a.size() != 1 || a[0]->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
        return call(a[0]->pdispVal, u"Where", {CComVariant(7)}, r);
      });
    });
    static CComPtr<Scripted> cb;
    cb = vlt::test::scripted();
    cb->add(u"Where", [](std::vector<VARIANT*>& a, VARIANT* res) {
      res->vt = VT_I4;
      res->lVal = long_of(*a[0]) * 6;
      return S_OK;
    });
    std::vector<DWORD> types;
    CoRegisterMessageFilter(refusing_while_waiting(types), nullptr);
    static std::atomic<HRESULT> asked{E_PENDING};
    static std::atomic<LONG> answer{0};
    asked = E_PENDING;
    auto proc = [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      CComVariant r;
      asked = call(ask, u"Ask", {CComVariant(static_cast<IDispatch*>(cb.p))}, &r);
      answer = long_of(r);
    };
    UINT_PTR timer = SetTimer(nullptr, 0, 100, proc);
    std::thread driver([&] {
      vlt::test::signalled_within(inside);
      vlt::win32::advance_clock(150);
      vlt::test::eventually([&] { return asked.load() != E_PENDING; });
      SetEvent(release);
    });
    CComVariant r;
    EXPECT_EQ(call(block, u"Block", {}, &r), S_OK);
    driver.join();
    EXPECT_EQ(asked.load(), S_OK);
    EXPECT_EQ(answer.load(), 42);
    ASSERT_FALSE(types.empty());
    for (DWORD t : types) EXPECT_EQ(t, static_cast<DWORD>(CALLTYPE_NESTED));
    KillTimer(nullptr, timer);
    CoRegisterMessageFilter(nullptr, nullptr);
    ask.Release();
    cb.Release();
    CloseHandle(inside);
    CloseHandle(release);
  }
  vlt::win32::use_system_clock();
}

// A dialog's loop run from a timer while the thread waits on a call of its own serves calls that
// come in (its filter sees them as top-level); once the loop ends, the wait turns them away again.
TEST(ApartmentFilter, AModalLoopInsideACallsWaitServesIncomingCalls) {
  vlt::win32::use_manual_clock();
  {
    Sta sta;
    ApartmentThread blocker;
    HANDLE inside = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    CComPtr<IDispatch> block = blocking_on(blocker, inside, release);
    auto here = vlt::test::scripted();
    here->add(u"Ping", [](auto&, VARIANT* r) {
      r->vt = VT_I4;
      r->lVal = 1;
      return S_OK;
    });
    std::vector<DWORD> types;
    CoRegisterMessageFilter(refusing_while_waiting(types), nullptr);
    IStream* streams[2] = {};
    for (auto& st : streams) CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(here.p), &st);
    // Another apartment calls this thread's object (no filter of its own: a refusal comes back).
    auto call_in = [](IStream* st) {
      HRESULT hr = E_PENDING;
      std::thread([&] {
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        CComPtr<IDispatch> d;
        CoGetInterfaceAndReleaseStream(st, IDispatch::iid, reinterpret_cast<void**>(&d));
        CComVariant r;
        hr = call(d, u"Ping", {}, &r);
        d.Release();
        CoUninitialize();
      }).join();
      return hr;
    };
    static std::atomic<int> stage{0}, phase{0};
    stage = phase = 0;
    auto proc = [](HWND, UINT, UINT_PTR id, DWORD) {
      KillTimer(nullptr, id);
      auto serve_until = [](int p) {
        MSG m;
        while (phase.load() < p && GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
      };
      {
        vlt::com::ModalScope modal;
        stage = 1;
        serve_until(1);
      }
      stage = 2;
      serve_until(2);
    };
    UINT_PTR timer = SetTimer(nullptr, 0, 100, proc);
    DWORD self = GetCurrentThreadId();
    HRESULT in_dialog = E_PENDING, after = E_PENDING;
    std::thread driver([&] {
      vlt::test::signalled_within(inside);
      vlt::win32::advance_clock(150);
      vlt::test::eventually([&] { return stage.load() == 1; });
      in_dialog = call_in(streams[0]);
      phase = 1;
      PostThreadMessageW(self, WM_NULL, 0, 0);
      vlt::test::eventually([&] { return stage.load() == 2; });
      after = call_in(streams[1]);
      phase = 2;
      PostThreadMessageW(self, WM_NULL, 0, 0);
      SetEvent(release);
    });
    CComVariant r;
    EXPECT_EQ(call(block, u"Block", {}, &r), S_OK);
    driver.join();
    EXPECT_EQ(in_dialog, S_OK);
    EXPECT_EQ(after, RPC_E_SERVERCALL_RETRYLATER);
    // The calls of the dialog's time (the proxy's own included) were top-level; the last was turned away.
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.back(), static_cast<DWORD>(CALLTYPE_TOPLEVEL_CALLPENDING));
    EXPECT_EQ(std::count(types.begin(), types.end(), static_cast<DWORD>(CALLTYPE_TOPLEVEL_CALLPENDING)), 1);
    KillTimer(nullptr, timer);
    CoRegisterMessageFilter(nullptr, nullptr);
    CloseHandle(inside);
    CloseHandle(release);
  }
  vlt::win32::use_system_clock();
}

// Work handed to an apartment thread with run() belongs to the caller's chain of calls: a callee
// that waits on the caller takes the thread's calls as nested (not as new calls to turn away), and
// the caller, waiting on the thread, serves the callbacks of the thread's calls whatever its
// filter does with new ones.
TEST(ApartmentFilter, WorkRunOnAnApartmentThreadBelongsToItsCallersChainOfCalls) {
  Sta sta;
  ApartmentThread server, helper;
  std::vector<DWORD> serverTypes, callerTypes;
  IStream* os = nullptr;
  server.run([&] {
    CoRegisterMessageFilter(refusing_while_waiting(serverTypes), nullptr);
    auto s = vlt::test::scripted();
    // Calls back the object it is given and answers what it said.
    s->add(u"Ask", [](std::vector<VARIANT*>& a, VARIANT* r) {
      if (a.size() != 1 || a[0]->vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
      return call(a[0]->pdispVal, u"Where", {}, r);
    });
    s->add(u"Ping", [](auto&, VARIANT* r) {
      r->vt = VT_I4;
      r->lVal = 1;
      return S_OK;
    });
    return CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(s.p), &os);
  });
  CComPtr<IDispatch> onCaller;
  ASSERT_EQ(CoGetInterfaceAndReleaseStream(os, IDispatch::iid, reinterpret_cast<void**>(&onCaller)), S_OK);
  IStream* hs = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, onCaller, &hs), S_OK);
  CComPtr<IDispatch> onHelper;
  helper.run([&] { return CoGetInterfaceAndReleaseStream(hs, IDispatch::iid, reinterpret_cast<void**>(&onHelper.p)); });
  // The caller's object: asks the server through the helper thread.
  auto pinger = vlt::test::scripted();
  pinger->add(u"Where", [&](auto&, VARIANT* r) { return helper.run([&] { return call(onHelper, u"Ping", {}, r); }); });
  auto answer = vlt::test::scripted();
  answer->add(u"Where", [](auto&, VARIANT* r) {
    r->vt = VT_I4;
    r->lVal = 42;
    return S_OK;
  });
  CoRegisterMessageFilter(refusing_while_waiting(callerTypes), nullptr);

  // The server, inside its call to the caller, is asked by the helper working for the caller.
  CComVariant r;
  EXPECT_EQ(call(onCaller, u"Ask", {CComVariant(static_cast<IDispatch*>(pinger.p))}, &r), S_OK);
  EXPECT_EQ(long_of(r), 1);
  // The caller waits on the helper, whose call to the server calls the caller back.
  IStream* as = nullptr;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IDispatch*>(answer.p), &as), S_OK);
  CComVariant back;
  EXPECT_EQ(helper.run([&] {
    CComPtr<IDispatch> callerObject;
    HRESULT hr = CoGetInterfaceAndReleaseStream(as, IDispatch::iid, reinterpret_cast<void**>(&callerObject));
    return FAILED(hr) ? hr : call(onHelper, u"Ask", {CComVariant(callerObject.p)}, &back);
  }), S_OK);
  EXPECT_EQ(long_of(back), 42);
  for (DWORD t : callerTypes) EXPECT_NE(t, static_cast<DWORD>(CALLTYPE_TOPLEVEL_CALLPENDING));
  for (DWORD t : serverTypes) EXPECT_NE(t, static_cast<DWORD>(CALLTYPE_TOPLEVEL_CALLPENDING));

  CoRegisterMessageFilter(nullptr, nullptr);
  helper.run([&] {
    onHelper.Release();
    return S_OK;
  });
  server.run([&] {
    CoRegisterMessageFilter(nullptr, nullptr);
    return S_OK;
  });
}

}  // namespace
