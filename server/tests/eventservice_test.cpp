// The event bus run for real: the service with its pool and cache thread, the event classes of
// the built configuration library, subscribers on other threads and in another process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneCore.h"
#include "VeltraneCoreSysObj.h"
#include "VltBase.h"
#include "atl/module.h"
#include "atl/object.h"
#include "com/apartment.h"
#include "com/strings.h"
#include "eventservice.h"
#include "subscriber_double.h"
#include "testsupport/child.h"
#include "testsupport/home.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"
#include "vltbase/list_walk.h"

extern char** environ;

namespace {

using server::CVeskEventAssist;
using vlt::com::ApartmentThread;
using vltbase::MissingVariant;

constexpr CLSID kAjaxSystem = "817E2483-AE9B-4E15-BBAC-052091A76F88"_guid;
constexpr CLSID kFront = "6F1D2C3B-4A59-4E6F-8A7B-9C0D1E2F3A4B"_guid;  // the client program looks for it
constexpr auto kWait = std::chrono::seconds(20);                         // only a failing test waits this long

CVeskEventAssist& Service() { return CVeskEventAssist::Instance(); }

std::u16string Text(const VARIANT& v) { return vltbase::VariantToString(v); }

std::u16string Join(IDispatch* d) { return vlt::test::JoinList(d); }

// A callback that keeps what it was called with. Waits use real time, not the platform clock, so
// that tests on the manual clock cannot hang on them.
class Recorder final : public vlt::test::SubscriberDouble<Recorder> {
 public:
  HRESULT answer = S_OK;
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* dp, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (!dp || dp->cArgs != 1) return DISP_E_BADPARAMCOUNT;
    const VARIANT& a = dp->rgvarg[0];
    std::u16string line = a.vt == VT_DISPATCH ? Join(a.pdispVal) : Text(a);
    if (id == kTwice) {
      AnswerTwice(a, result);
      return S_OK;
    }
    {
      std::lock_guard<std::mutex> hold(m_);
      calls_.push_back(line);
      threads_.insert(GetCurrentThreadId());
    }
    cv_.notify_all();
    return answer;
  }
  // Waits until at least n calls arrived; the calls so far.
  std::vector<std::u16string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> hold(m_);
    cv_.wait_for(hold, kWait, [&] { return calls_.size() >= n; });
    return calls_;
  }
  std::vector<std::u16string> Calls() {
    std::lock_guard<std::mutex> hold(m_);
    return calls_;
  }
  std::set<DWORD> Threads() {
    std::lock_guard<std::mutex> hold(m_);
    return threads_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::u16string> calls_;
  std::set<DWORD> threads_;
};

CComPtr<IAjaxList> NewList(std::initializer_list<CComVariant> items) {
  CComPtr<IAjaxSystem> sys;
  EXPECT_EQ(CoCreateInstance(kAjaxSystem, nullptr, CLSCTX_ALL, IAjaxSystem::iid, reinterpret_cast<void**>(&sys)), S_OK);
  CComPtr<IDispatch> d;
  if (sys) sys->get_EventParamList(&d);
  CComQIPtr<IAjaxList> list(d);
  LONGLONG pos = 0;
  for (const CComVariant& v : items)
    if (list) list->AddTail(v, &pos);
  return list;
}

CComVariant Obj(IDispatch* d) { return CComVariant(d); }

// A subscriber: an apartment thread with a recorder living on it.
struct Subscriber {
  ApartmentThread thread;
  CComPtr<Recorder> recorder;
  Subscriber() {
    thread.run([&] { return recorder = atl::make<Recorder>(), S_OK; });
  }
  ~Subscriber() {
    thread.run([&] { return recorder.Release(), S_OK; });
  }
  LONG Subscribe(const CComVariant& cls, const VARIANT& type = MissingVariant(), HRESULT* hrOut = nullptr) {
    LONG cookie = 0;
    HRESULT hr = thread.run([&] {
      auto list = NewList({Obj(recorder)});
      return Service().AddSubscription(cls, list, type, &cookie);
    });
    if (hrOut) *hrOut = hr;
    else EXPECT_EQ(hr, S_OK);
    return cookie;
  }
};

HRESULT PublishText(const CComVariant& cls, std::initializer_list<CComVariant> items, const VARIANT& type = MissingVariant(),
                    const VARIANT& flag = MissingVariant()) {
  auto list = NewList(items);
  return Service().Publish(cls, CComVariant(static_cast<IDispatch*>(list.p)), type, flag);
}

// Serves the service thread's purge messages, as the agent's main loop does.
void PumpServiceMessages() {
  MSG m;
  for (int round = 0; round < 3; ++round)
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) server::HandleEventServiceMessage(m);
}

// Waits (real time) until the service holds n subscriptions, serving the purge meanwhile.
bool WaitForCount(size_t n) {
  auto end = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < end) {
    PumpServiceMessages();
    if (Service().SubscriptionCount() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Publications of one thread flag run in order: a marker publication that arrives means every
// earlier one of that flag has been delivered.
void Drain(Subscriber& marker, LONG markerClass) {
  size_t before = marker.recorder->Calls().size();
  EXPECT_EQ(PublishText(markerClass, {CComVariant(u"marker")}, MissingVariant(), CComVariant(0L)), S_OK);
  marker.recorder->WaitFor(before + 1);
}

// The behaviour library's script objects (VeltraneBehaviors.JSObjects), answering Register and
// UnRegister, registered for this process.
struct ScriptObjectsStandIn {
  static constexpr CLSID kClsid = "5E0A7C3B-91D2-4F48-A6B3-0C2E9D71F845"_guid;
  class Objects final : public atl::Object<Objects, IDispatch> {
   public:
    HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override { return *ids = 1, S_OK; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
  };
  class Factory final : public atl::Object<Factory, IClassFactory> {
   public:
    HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return atl::make<Objects>()->QueryInterface(riid, ppv); }
    HRESULT LockServer(BOOL) override { return S_OK; }
  };
  ApartmentThread home;  // the class object's apartment serves creations while the test waits
  DWORD cookie = 0;
  ScriptObjectsStandIn() {
    EXPECT_EQ(home.run([&] {
      return CoRegisterClassObject(kClsid, static_cast<IClassFactory*>(atl::make<Factory>().p), CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
    }), S_OK);
    vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\VeltraneBehaviors.JSObjects\\CLSID", u"",
                         u"{5E0A7C3B-91D2-4F48-A6B3-0C2E9D71F845}");
  }
  ~ScriptObjectsStandIn() {
    home.run([&] { return CoRevokeClassObject(cookie); });
  }
};

class EventBus : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK);
    ASSERT_EQ(vlt::test::register_built_library("libVeltraneGeneral2.so"), S_OK);
    ASSERT_TRUE(Service().Start());
  }
  void TearDown() override {
    vlt::win32::use_system_clock();
    Service().Stop(true);
    PumpServiceMessages();
    CoUninitialize();
  }
};

TEST_F(EventBus, ASubscriberOnOneThreadReceivesWhatAnotherThreadPublishes) {
  Subscriber a;
  LONG simple = a.Subscribe(CComVariant(2L));
  EXPECT_EQ(simple, 1);  // cookies count from 1
  ApartmentThread b;
  ASSERT_EQ(b.run([&] { return PublishText(CComVariant(u"veltranegeneral2.eventclasssimple"), {CComVariant(u"hello"), CComVariant(5L)}); }),
            S_OK);
  auto calls = a.recorder->WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"hello,5");
  EXPECT_EQ(a.recorder->Threads(), std::set<DWORD>{a.thread.thread_id()});  // called in its own apartment
  EXPECT_EQ(Service().SubscriptionCount(), 1u);                          // a simple subscription stays
}

TEST_F(EventBus, DataPublicationsArriveWithEachSubscribersCookieAppended) {
  Subscriber first, second;
  LONG c1 = first.Subscribe(CComVariant(4L));
  LONG c2 = second.Subscribe(CComVariant(u"VeltraneGeneral2.EventClassData"));
  ASSERT_EQ(PublishText(CComVariant(4L), {CComVariant(u"opened"), CComVariant(u"/x/a.vlt")}), S_OK);
  auto one = first.recorder->WaitFor(1), two = second.recorder->WaitFor(1);
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  // Both share the publication's list: the second sees the first one's cookie before its own.
  std::u16string c1s = vlt::from_utf8(std::to_string(c1)), c2s = vlt::from_utf8(std::to_string(c2));
  EXPECT_EQ(one[0], u"opened,/x/a.vlt," + c1s);
  EXPECT_EQ(two[0], u"opened,/x/a.vlt," + c1s + u"," + c2s);
}

TEST_F(EventBus, ClassesTypesAndSuspensionDecideWhoIsReached) {
  Subscriber any, five, text, marker;
  any.Subscribe(CComVariant(2L));
  five.Subscribe(CComVariant(2L), CComVariant(5L));
  text.Subscribe(CComVariant(2L), CComVariant(u"lang"));
  marker.Subscribe(CComVariant(2L), CComVariant(u"marker-only"));
  HRESULT hr = S_OK;
  EXPECT_EQ(any.Subscribe(CComVariant(6L), MissingVariant(), &hr), 0);
  EXPECT_EQ(hr, E_INVALIDARG);

  struct {
    CComVariant type;
    int any, five, text;
  } cases[] = {{MissingVariant(), 1, 1, 1}, {CComVariant(5.0), 1, 1, 0}, {CComVariant(u"lang"), 1, 0, 1}};
  int expectAny = 0, expectFive = 0, expectText = 0;
  for (auto& c : cases) {
    ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"p")}, c.type, CComVariant(0L)), S_OK);
    expectAny += c.any, expectFive += c.five, expectText += c.text;
  }
  // Suspension is looked at when a publication is delivered, so each step waits for the marker:
  // flag 0 runs in order and the marker has the last cookie, so its call ends a step.
  size_t markerCalls = 1;  // it had the untyped publication
  auto drain = [&] {
    ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"m")}, CComVariant(u"marker-only"), CComVariant(0L)), S_OK);
    ASSERT_EQ(marker.recorder->WaitFor(++markerCalls).size(), markerCalls);
  };
  drain();
  // Suspensions nest: two suspends need two resumes.
  ASSERT_EQ(Service().SuspendSubscription(2), S_OK);
  ASSERT_EQ(Service().SuspendSubscription(2), S_OK);
  ASSERT_EQ(Service().ResumeSubscription(2), S_OK);
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"p")}, CComVariant(5L), CComVariant(0L)), S_OK);
  ++expectAny;
  drain();
  ASSERT_EQ(Service().ResumeSubscription(2), S_OK);
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"p")}, CComVariant(5L), CComVariant(0L)), S_OK);
  ++expectAny, ++expectFive;
  EXPECT_EQ(Service().SuspendSubscription(999), S_OK);  // unknown cookies are ignored
  drain();
  EXPECT_EQ(static_cast<int>(any.recorder->Calls().size()), expectAny + 3);  // and the three markers
  EXPECT_EQ(static_cast<int>(five.recorder->Calls().size()), expectFive);
  EXPECT_EQ(static_cast<int>(text.recorder->Calls().size()), expectText);
}

TEST_F(EventBus, ADelayedCallFiresOnceWithItsOwnArgumentsAndIsGone) {
  vlt::win32::use_manual_clock();
  Subscriber s;
  LONG cookie = 0;
  ASSERT_EQ(s.thread.run([&] {
    auto list = NewList({Obj(s.recorder), CComVariant(5L), CComVariant(u"text")});
    return Service().DelayMethod(list, MissingVariant(), &cookie);
  }), S_OK);
  ASSERT_GT(cookie, 0);
  auto calls = s.recorder->WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"5,text," + vlt::from_utf8(std::to_string(cookie)));
  EXPECT_TRUE(WaitForCount(0));  // discarded by its class, then purged
  // Time passing and later publications of the class do not fire it again.
  vlt::win32::advance_clock(3600 * 1000);
  Subscriber marker;
  marker.Subscribe(CComVariant(2L));
  ASSERT_EQ(Service().Publish(CComVariant(0L), MissingVariant(), MissingVariant(), CComVariant(0L)), S_OK);
  Drain(marker, 2);
  EXPECT_EQ(s.recorder->Calls().size(), 1u);
}

TEST_F(EventBus, AnAsynchronousMethodCallsItsCompletionWithResultArgumentsAndCookie) {
  Subscriber s;
  LONG cookie = 0;
  ASSERT_EQ(s.thread.run([&] {
    auto list = NewList({Obj(s.recorder), CComVariant(u"Twice"), CComVariant(1L), CComVariant(21L), Obj(s.recorder),
                         CComVariant(u"Done"), CComVariant(2L), CComVariant(u"ctx"), CComVariant(7L)});
    return Service().AsyncMethod(list, CComVariant(1L), &cookie);
  }), S_OK);
  auto calls = s.recorder->WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"42,ctx,7," + vlt::from_utf8(std::to_string(cookie)));
  // Two one-shots get different numbers and each reaches only its own subscription.
  LONG second = 0;
  ASSERT_EQ(s.thread.run([&] {
    auto list = NewList({Obj(s.recorder), CComVariant(u"Twice"), CComVariant(1L), CComVariant(1L), Obj(s.recorder),
                         CComVariant(u"Done"), CComVariant(0L)});
    return Service().AsyncMethod(list, MissingVariant(), &second);
  }), S_OK);
  calls = s.recorder->WaitFor(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1], u"2," + vlt::from_utf8(std::to_string(second)));
  EXPECT_NE(second, cookie);
  EXPECT_TRUE(WaitForCount(0));
}

TEST_F(EventBus, ThreadFlagsThePoolDoesNotServeAreRefused) {
  Subscriber s;
  s.Subscribe(CComVariant(2L));
  struct {
    CComVariant flag;
    HRESULT hr;
  } cases[] = {{MissingVariant(), S_OK}, {CComVariant(-1L), S_OK}, {CComVariant(0L), S_OK}, {CComVariant(1L), S_OK},
               {CComVariant(u"not a number"), S_OK}, {CComVariant(2L), E_INVALIDARG}, {CComVariant(254L), E_INVALIDARG},
               {CComVariant(-2L), E_INVALIDARG}, {CComVariant(255L), E_INVALIDARG}};
  size_t delivered = 0;
  for (auto& c : cases) {
    SCOPED_TRACE(vlt::to_utf8(Text(c.flag)));
    EXPECT_EQ(PublishText(CComVariant(2L), {CComVariant(u"x")}, MissingVariant(), c.flag), c.hr);
    if (c.hr == S_OK) ++delivered;
    LONG cookie = -1;
    EXPECT_EQ(s.thread.run([&] { return Service().DelayMethod(NewList({Obj(s.recorder)}), c.flag, &cookie); }), c.hr);
    if (c.hr == S_OK) ++delivered;
    else EXPECT_EQ(cookie, 0);
    EXPECT_EQ(Service().AsyncScript(CComBSTR(u""), MissingVariant(), MissingVariant(), c.flag, &cookie), c.hr);
  }
  EXPECT_EQ(s.recorder->WaitFor(delivered).size(), delivered);  // every accepted one ran
  EXPECT_TRUE(WaitForCount(1));  // no one-shot of a refused call was left behind
}

TEST_F(EventBus, EventClassNamesLongerThanTheirRoomAreRefused) {
  Subscriber s;
  HRESULT hr = S_OK;
  std::u16string name(260, u'x');
  EXPECT_EQ(s.Subscribe(CComVariant(name.c_str()), MissingVariant(), &hr), 0);
  EXPECT_EQ(hr, E_INVALIDARG);
  EXPECT_EQ(Service().Publish(CComVariant(name.c_str()), MissingVariant(), MissingVariant(), MissingVariant()), E_INVALIDARG);
  name.resize(259);
  EXPECT_GT(s.Subscribe(CComVariant(name.c_str()), MissingVariant(), &hr), 0);  // fits; no such class, so never served
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Service().Publish(CComVariant(name.c_str()), MissingVariant(), MissingVariant(), MissingVariant()), S_OK);
  EXPECT_EQ(Service().Publish(CComVariant(2L), CComVariant(u"text"), MissingVariant(), MissingVariant()), E_INVALIDARG);
}

TEST_F(EventBus, AfterStopEveryMemberAnswersSOkAndDoesNothing) {
  Subscriber s;
  s.Subscribe(CComVariant(2L));
  EXPECT_FALSE(Service().Stop(true));
  EXPECT_TRUE(Service().Stop(true));  // already stopped
  EXPECT_EQ(Service().SubscriptionCount(), 0u);
  EXPECT_EQ(s.Subscribe(CComVariant(2L)), 0);
  EXPECT_EQ(PublishText(CComVariant(2L), {CComVariant(u"x")}), S_OK);
  EXPECT_TRUE(Service().Finished());
  EXPECT_TRUE(Service().Start());
  EXPECT_EQ(s.Subscribe(CComVariant(2L)), 2);  // the cookie counter only grows
}

TEST_F(EventBus, ASubscriberWhoseApartmentEndedIsDiscardedAndTheOthersStillReceive) {
  Subscriber live;
  live.Subscribe(CComVariant(2L));
  {
    Subscriber gone;
    gone.Subscribe(CComVariant(2L));
    gone.thread.run([&] { return gone.recorder.Release(), S_OK; });
    gone.thread.stop();  // its apartment ends: the service holds only references to a dead apartment
  }
  ASSERT_EQ(Service().SubscriptionCount(), 2u);
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"one")}), S_OK);
  EXPECT_EQ(live.recorder->WaitFor(1).size(), 1u);
  EXPECT_TRUE(WaitForCount(1));  // discarded at its delivery, purged through the service thread
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"two")}), S_OK);
  EXPECT_EQ(live.recorder->WaitFor(2).size(), 2u);
}

TEST_F(EventBus, UnderContentionEveryAsynchronousScriptRunsExactlyOnce) {
  // A background script's world: the script engine and the core library's page. The behaviour
  // library's script objects want an HTML window, which a background script does not have: a
  // stand-in registers nothing into its global object.
  for (const char* lib : {"libvltjscript.so", "libvltmshtml.so", "libvltmsxml.so"})
    ASSERT_EQ(vlt::test::register_built_library(lib), S_OK) << lib;
  ScriptObjectsStandIn standIn;
  Subscriber s;
  CComPtr<IGlobalInterfaceTable> git;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER, IGlobalInterfaceTable::iid,
                             reinterpret_cast<void**>(&git)), S_OK);
  DWORD entry = 0;
  ASSERT_EQ(s.thread.run([&] { return git->RegisterInterfaceInGlobal(static_cast<IDispatch*>(s.recorder.p), IDispatch::iid, &entry); }),
            S_OK);
  constexpr int kThreads = 8, kEach = 12;
  std::vector<std::thread> publishers;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    publishers.emplace_back([&, t] {
      CoInitialize(nullptr);
      {
        CComPtr<IDispatch> callback;
        git->GetInterfaceFromGlobal(entry, IDispatch::iid, reinterpret_cast<void**>(&callback));
        for (int i = 0; i < kEach; ++i) {
          LONG cookie = 0;
          std::u16string id = vlt::from_utf8(std::to_string(t * 100 + i));
          if (FAILED(Service().AsyncScript(CComBSTR(u"scriptCallback(scriptParams.Value)"), CComVariant(id.c_str()),
                                           Obj(callback), MissingVariant(), &cookie)))
            ++failures;
        }
      }
      CoUninitialize();
    });
  }
  for (auto& p : publishers) p.join();
  EXPECT_EQ(failures, 0);
  auto calls = s.recorder->WaitFor(kThreads * kEach);
  std::multiset<std::u16string> got(calls.begin(), calls.end());
  EXPECT_EQ(calls.size(), static_cast<size_t>(kThreads * kEach));
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(got.count(vlt::from_utf8(std::to_string(t * 100 + i))), 1u);
  EXPECT_TRUE(WaitForCount(0));
  git->RevokeInterfaceFromGlobal(entry);
}

}  // namespace

namespace {

// A front of this process's service, made as the library's class factory makes one.
CComPtr<IDispatch> NewFront() {
  CComPtr<IDispatch> front;
  for (const auto& e : atl::detail::auto_entries())
    if (e.info && e.info->clsid == CLSID_VeskEvent) e.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&front));
  return front;
}

// A front on a thread of its own, registered as active: what the client program finds. The thread
// has the message filter of the agent's "Event" thread, whose calls told to retry are retried.
struct FrontHost {
  ApartmentThread thread;
  std::unique_ptr<server::ThreadMessageFilter> filter;
  DWORD cookie = 0;
  FrontHost() {
    EXPECT_EQ(thread.run([&] {
      filter = std::make_unique<server::ThreadMessageFilter>();
      return RegisterActiveObject(NewFront(), kFront, ACTIVEOBJECT_STRONG, &cookie);
    }), S_OK);
  }
  ~FrontHost() {
    thread.run([&] {
      filter.reset();
      return RevokeActiveObject(cookie, nullptr);
    });
  }
};

// The client program as a second process, driven through its standard input and output; a line
// that does not come reads "timeout" (a failing test does not hang).
struct ClientProcess : vlt::test::Child {
  explicit ClientProcess(const std::string& mode = {})
      : Child("vlt_event_client", mode.empty() ? std::vector<std::string>{} : std::vector<std::string>{mode}, "exit") {}
  std::string Line() { return Read(kWaitMs); }
  std::string Ask(const std::string& command) { return Child::Ask(command, kWaitMs); }
  static constexpr int kWaitMs = std::chrono::duration_cast<std::chrono::milliseconds>(kWait).count();
};

TEST_F(EventBus, AnotherProcessSubscribesAndPublishesThroughTheAgentsService) {
  FrontHost host;
  ClientProcess client;
  ASSERT_EQ(client.Line(), "ready");
  ASSERT_EQ(client.Ask("subscribe 2"), "ok 1");
  ASSERT_EQ(client.Ask("subscribe 4"), "ok 2");
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"hello")}), S_OK);
  EXPECT_EQ(client.Line(), "event hello");
  ASSERT_EQ(PublishText(CComVariant(4L), {CComVariant(u"opened"), CComVariant(u"/x/a.vlt")}), S_OK);
  EXPECT_EQ(client.Line(), "event opened,/x/a.vlt,2");
  // Its publications reach subscribers here, and itself.
  Subscriber here;
  here.Subscribe(CComVariant(2L));
  EXPECT_EQ(client.Ask("publish 2 from-client"), "ok ");
  auto calls = here.recorder->WaitFor(1);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], u"from-client");
  EXPECT_EQ(client.Line(), "event from-client");
}

TEST_F(EventBus, AnAsynchronousMethodOfAnotherProcessCallsItsCompletionThere) {
  FrontHost host;
  ClientProcess client;
  ASSERT_EQ(client.Line(), "ready");
  std::set<std::string> lines{client.Ask("asyncmethod 21"), client.Line()};  // the completion may come first
  EXPECT_EQ(lines, (std::set<std::string>{"ok 1", "done 42,ctx,1"}));
  EXPECT_TRUE(WaitForCount(0));
}

TEST_F(EventBus, PublicationsThroughTheAgentReachSubscribersInOtherProcesses) {
  // An installed system: the libraries registered, the agent as a local server, the install root.
  ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneSystem.so"}), "");
  ClientProcess subscriber("agent");
  ASSERT_EQ(subscriber.Line(), "ready");  // the first client has started the agent
  ClientProcess publisher("agent");
  ASSERT_EQ(publisher.Line(), "ready");
  ASSERT_EQ(subscriber.Ask("subscribe 2").rfind("ok ", 0), 0u);
  EXPECT_EQ(publisher.Ask("publish 2 hello"), "ok ");
  EXPECT_EQ(subscriber.Line(), "event hello");
  // An asynchronous method of a client runs in the agent and completes in the client.
  std::string first = publisher.Ask("asyncmethod 21"), second = publisher.Line();
  if (first.rfind("done", 0) == 0) std::swap(first, second);
  ASSERT_EQ(first.rfind("ok ", 0), 0u) << first << " / " << second;
  EXPECT_EQ(second, "done 42,ctx," + first.substr(3));
  publisher.Ask("quitagent");
}

// The lines of the window log of this test's home.
std::string WindowLog() {
  std::string text;
  if (FILE* f = std::fopen((vlt::reg::home() + "/windows.log").c_str(), "r")) {
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
  }
  return text;
}

// What a person's day left in the agent's log: subscribers of pages closed under a live program
// (a script function of a closed engine, a behaviour that left its page) failing their deliveries.
// They are dropped without a word; a subscriber that refuses is told once a delivery, with its
// reason; live subscribers get every publication.
TEST_F(EventBus, GoneSubscribersInALiveProcessAreDroppedQuietlyThroughTheAgent) {
  setenv("VELTRANE_WINDOWS", "print", 1);  // the agent's errors go to the window log
  ASSERT_EQ(vlt::test::install_agent({"libvltmsxml.so", "libVeltraneServer.so", "libVeltraneAdmin.so", "libVeltraneSystem.so",
                                      "libvltjscript.so"}), "");
  ClientProcess live("agent");
  ASSERT_EQ(live.Line(), "ready");
  ClientProcess page("agent");
  ASSERT_EQ(page.Line(), "ready");
  ASSERT_EQ(live.Ask("subscribe 2").rfind("ok ", 0), 0u);
  ASSERT_EQ(page.Ask("scriptsubscribe 2").rfind("ok ", 0), 0u);
  ASSERT_EQ(page.Ask("gonesubscribe 2").rfind("ok ", 0), 0u);
  std::string refusing = page.Ask("failsubscribe 2");
  ASSERT_EQ(refusing.rfind("ok ", 0), 0u);
  EXPECT_EQ(page.Ask("closescript"), "ok ");
  ASSERT_EQ(page.Ask("gonedelay").rfind("ok ", 0), 0u);
  for (const char* text : {"one", "two"}) {
    EXPECT_EQ(page.Ask(std::string("publish 2 ") + text), "ok ");
    EXPECT_EQ(live.Line(), std::string("event ") + text);
  }
  // The refusing subscriber is served last of each publication (the map's order): once both its
  // reports are there, every other subscriber's answer of both publications is in.
  std::string log;
  std::vector<std::string> failures;
  const std::string told = "Veltrane: a delivery of VeltraneGeneral2.EventClassSimple to subscription " + refusing.substr(3) +
                           " [an object] failed (0x80070005 The subscriber refuses.)";
  for (auto end = std::chrono::steady_clock::now() + kWait; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    log = WindowLog();
    failures.clear();
    for (std::size_t at = 0, nl; (nl = log.find('\n', at)) != std::string::npos; at = nl + 1)
      if (std::string line = log.substr(at, nl - at); line.find("a delivery of") != std::string::npos) failures.push_back(line);
    if (std::count_if(failures.begin(), failures.end(), [&](auto& f) { return f.find(told) != std::string::npos; }) == 2) break;
  }
  EXPECT_EQ(page.Ask("quitagent").rfind("ok", 0), 0u);
  ASSERT_EQ(failures.size(), 2u) << log;
  for (auto& f : failures) EXPECT_NE(f.find(told), std::string::npos) << f;
  unsetenv("VELTRANE_WINDOWS");
}

TEST_F(EventBus, ASubscriberWhoseProcessWasKilledIsDiscardedAndTheOthersStillReceive) {
  FrontHost host;
  Subscriber here;
  here.Subscribe(CComVariant(2L));
  {
    ClientProcess client;
    ASSERT_EQ(client.Line(), "ready");
    ASSERT_EQ(client.Ask("subscribe 2"), "ok 2");
    client.Kill();
  }
  ASSERT_EQ(Service().SubscriptionCount(), 2u);
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"one")}), S_OK);
  EXPECT_EQ(here.recorder->WaitFor(1).size(), 1u);
  EXPECT_TRUE(WaitForCount(1));
  ASSERT_EQ(PublishText(CComVariant(2L), {CComVariant(u"two")}), S_OK);
  EXPECT_EQ(here.recorder->WaitFor(2).size(), 2u);
}

}  // namespace

namespace {

// An event class that logs what the service asks of it and answers as a case says.
constexpr CLSID kLogClass = "0C4E2A19-7B3D-4F5E-9A1C-2D3E4F5A6B7C"_guid;
struct LogClassAnswers {
  HRESULT begin = E_NOTIMPL, action = S_OK;
  bool discard = false;
  std::string log;
  std::u16string why;  // the failing action's description; none when empty
};
LogClassAnswers g_answers;

class LogClass final : public atl::Object<LogClass, IEventClass> {
 public:
  HRESULT Action(IDispatch*, IDispatch*, VARIANT, LONG cookie, VARIANT_BOOL* discard) override {
    g_answers.log += "A" + std::to_string(cookie) + " ";
    *discard = g_answers.discard ? VARIANT_TRUE : VARIANT_FALSE;
    if (FAILED(g_answers.action) && !g_answers.why.empty()) return atl::SetErrorInfoText(g_answers.action, g_answers.why);
    return g_answers.action;
  }
  HRESULT ActionBegin(IDispatch*, VARIANT) override { return g_answers.log += "B ", g_answers.begin; }
  HRESULT ActionEnd(IDispatch*, VARIANT) override { return g_answers.log += "E", S_OK; }
};
class LogClassFactory final : public atl::Object<LogClassFactory, IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return atl::make<LogClass>()->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

CComPtr<IEventSubscription> NewSubscription() {
  CComPtr<IEventSubscription> s;
  for (const auto& e : atl::detail::auto_entries())
    if (e.info && e.info->clsid == CLSID_EventSubscription)
      e.create(nullptr, IEventSubscription::iid, reinterpret_cast<void**>(&s));
  return s;
}

// The lines the window log gained since the last look.
std::string NewLogLines(std::size_t& seen) {
  std::string text = WindowLog();
  std::string fresh = text.size() > seen ? text.substr(seen) : std::string();
  seen = text.size();
  return fresh;
}

// A failure nobody waits for is told on the error output and in the window log, with the
// subscription and the code's text; a gone subscriber's is not: it is discarded.
TEST_F(EventBus, DeliveryCallsBeginEachLiveSubscriptionAndEndAsTheClassAnswers) {
  setenv("VELTRANE_WINDOWS", "print", 1);
  std::size_t seen = 0;
  const std::string pid = std::to_string(getpid()) + " ";
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kLogClass, static_cast<IClassFactory*>(atl::make<LogClassFactory>().p),
                                  CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  vlt::reg::set_string(HKEY_CURRENT_USER, u"Software\\Classes\\VeltraneTest.LogClass\\CLSID", u"",
                       u"{0C4E2A19-7B3D-4F5E-9A1C-2D3E4F5A6B7C}");
  struct {
    const char* name;
    HRESULT begin, action;
    bool discard;
    int subscriptions;
    bool suspendFirst;
    std::string log;
    LONG discardedFirst;
    std::string reported;
    std::u16string why = u"The call failed.";
  } cases[] = {
      {"nobody to serve", E_NOTIMPL, S_OK, false, 0, false, "B E", 0, ""},
      {"begin not implemented", E_NOTIMPL, S_OK, false, 2, false, "B A0 A0 E", 0, ""},
      {"begin succeeds", S_OK, S_OK, false, 1, false, "B A0 E", 0, ""},
      {"begin fails: no action, still the end", E_FAIL, S_OK, false, 2, false, "B E", 0, ""},
      {"a suspended one is skipped", E_NOTIMPL, S_OK, false, 2, true, "B A0 E", 0, ""},
      {"the class asks for the discard", E_NOTIMPL, S_OK, true, 1, false, "B A0 E", 1, ""},
      {"a failing action of a live subscriber keeps it", E_NOTIMPL, E_FAIL, false, 1, false, "B A0 E", 0,
       "Veltrane: a delivery of VeltraneTest.LogClass to subscription 0 nothing failed (0x80004005 The call failed.)\n"},
      {"a failure without a description is told by its code's text", E_NOTIMPL, E_UNEXPECTED, false, 1, false, "B A0 E",
       0, "Veltrane: a delivery of VeltraneTest.LogClass to subscription 0 nothing failed (0x8000FFFF Catastrophic failure)\n",
       u""},
      {"a subscriber that answers it is no longer connected is gone", E_NOTIMPL, CO_E_OBJNOTCONNECTED, false, 1, false,
       "B A0 E", 1, ""},
      {"so is one whose object has disconnected", E_NOTIMPL, RPC_E_DISCONNECTED, false, 1, false, "B A0 E", 1, ""},
      // A page of a data file since replaced or closed refuses; it is shown anew and subscribes again.
      {"a page refusing for its data file is kept and not told", E_NOTIMPL, VLT_E_SESSION_CHANGED, false, 1, false,
       "B A0 E", 0, ""},
      {"as for no data file open", E_NOTIMPL, VLT_E_NO_DATA_FILE, false, 1, false, "B A0 E", 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    g_answers = {c.begin, c.action, c.discard, {}, c.why};
    server::CParam_EventThread record;
    record.progId = u"VeltraneTest.LogClass";
    record.eventType = MissingVariant();
    for (int i = 0; i < c.subscriptions; ++i) {
      auto s = NewSubscription();
      s->Cache();  // as the cache thread does
      record.deliveryList.push_back(s);
    }
    if (c.suspendFirst) record.deliveryList[0]->Suspend();
    EXPECT_EQ(server::DeliverEventRecord(record), S_OK);
    EXPECT_EQ(g_answers.log, c.log);
    if (!record.deliveryList.empty()) {
      LONG discarded = -1;
      record.deliveryList[0]->get_Discarded(&discarded);
      EXPECT_EQ(discarded, c.discardedFirst);
    }
    EXPECT_EQ(NewLogLines(seen), c.reported.empty() ? "" : pid + c.reported);
  }
  // A class that cannot be made drops the record without a call, and says so.
  server::CParam_EventThread none;
  none.progId = u"VeltraneTest.NoSuchClass";
  EXPECT_TRUE(FAILED(server::DeliverEventRecord(none)));
  EXPECT_EQ(NewLogLines(seen), "");
  auto* queued = new server::CParam_EventThread;
  queued->progId = u"VeltraneTest.NoSuchClass";
  server::DeliverEvent(queued);
  delete queued;
  EXPECT_EQ(NewLogLines(seen).rfind(pid + "Veltrane: a delivery of VeltraneTest.NoSuchClass failed (0x", 0), 0u);
  CoRevokeClassObject(cookie);
  unsetenv("VELTRANE_WINDOWS");
}

TEST_F(EventBus, ADeliveryWaitsForTheCacheABoundedTime) {
  auto s = NewSubscription();
  vlt::win32::use_manual_clock();
  std::atomic<bool> done{false};
  std::thread clock([&] {
    while (!done) {
      vlt::win32::advance_clock(server::kWaitUntilCachedMs);
      std::this_thread::yield();
    }
  });
  EXPECT_FALSE(server::WaitUntilCached(s, server::kWaitUntilCachedMs));  // never cached: gives up
  done = true;
  clock.join();
  s->Discard();
  EXPECT_TRUE(server::WaitUntilCached(s, INFINITE));  // a discarded one is not waited for
}

TEST_F(EventBus, NoopCarriesTheEventTypeNumbersAndTheClientCheckDoesNothing) {
  CComPtr<IDispatch> noop, check;
  for (const auto& e : atl::detail::auto_entries()) {
    if (e.info && e.info->clsid == CLSID_Noop) e.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&noop));
    if (e.info && e.info->clsid == CLSID_EventClassCheckClient)
      e.create(nullptr, IDispatch::iid, reinterpret_cast<void**>(&check));
  }
  ASSERT_TRUE(noop && check);
  LPOLESTR names[] = {const_cast<LPOLESTR>(u"noop1"), const_cast<LPOLESTR>(u"CET")};
  DISPID ids[2];
  EXPECT_EQ(noop->GetIDsOfNames(IID_NULL, names, 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 1);
  LPOLESTR other = const_cast<LPOLESTR>(u"Other");
  EXPECT_EQ(noop->GetIDsOfNames(IID_NULL, &other, 1, 0, ids), DISP_E_UNKNOWNNAME);
  struct {
    std::vector<CComVariant> args;
    HRESULT hr;
  } cases[] = {{{CComVariant(2L)}, E_NOTIMPL}, {{CComVariant(u"2")}, E_NOTIMPL}, {{}, DISP_E_BADPARAMCOUNT},
               {{CComVariant(u"x")}, DISP_E_TYPEMISMATCH}};
  for (auto& c : cases) {
    std::vector<VARIANT> rev(c.args.rbegin(), c.args.rend());
    DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    EXPECT_EQ(noop->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp, nullptr, nullptr, nullptr), c.hr);
  }
  CComVariant list(static_cast<IDispatch*>(NewList({})));
  EXPECT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, check, u"Action", {list}), S_OK);
}

}  // namespace
