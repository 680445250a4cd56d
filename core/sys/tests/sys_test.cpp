#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "VltBase.h"
#include "atl/module.h"
#include "delegate.h"
#include "timer.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "testsupport/scripted.h"

namespace {

using vlt::core::CreateDelegate;
using vlt::core::CreateDelegateVB;
using vlt::core::CreateDelegateVC;

// Records the calls it receives: member name, arguments in call order, and `this` when named.
class Target : public atl::Object<Target, IDispatchEx> {
 public:
  struct Call {
    std::u16string member;
    std::vector<CComVariant> args;
    CComPtr<IDispatch> self;
  };
  std::vector<Call> calls;

  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (vlt::iequals(vlt::view(names[0]), u"Go")) { ids[0] = 7; return S_OK; }
    ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT* r, EXCEPINFO*, UINT*) override {
    record(id, p);
    if (r) { r->vt = VT_I4; r->lVal = 99; }
    return S_OK;
  }
  HRESULT GetDispID(BSTR, DWORD, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT InvokeEx(DISPID id, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    record(id, p);
    return S_OK;
  }
  HRESULT DeleteMemberByName(BSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT DeleteMemberByDispID(DISPID) override { return E_NOTIMPL; }
  HRESULT GetMemberProperties(DISPID, DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }
  HRESULT GetNameSpaceParent(IUnknown**) override { return E_NOTIMPL; }

 private:
  void record(DISPID id, DISPPARAMS* p) {
    Call c;
    c.member = id == 7 ? u"Go" : id == 0 ? u"(default)" : u"?";
    for (UINT i = 0; i < p->cNamedArgs; ++i)
      if (p->rgdispidNamedArgs[i] == DISPID_THIS && p->rgvarg[i].vt == VT_DISPATCH) c.self = p->rgvarg[i].pdispVal;
    for (UINT i = p->cArgs; i > p->cNamedArgs; --i) c.args.emplace_back(p->rgvarg[i - 1]);
    calls.push_back(std::move(c));
  }
};

HRESULT call(IDispatch* d, std::vector<CComVariant> args, VARIANT* result = nullptr) {
  std::vector<VARIANT> rev(args.rbegin(), args.rend());
  DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  return d->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &dp, result, nullptr, nullptr);
}

std::u16string text(const VARIANT& v) {
  CComVariant t;
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return v.vt == VT_ERROR ? u"<missing>" : u"<?>";
  return vlt::view(t.bstrVal).data();
}

std::vector<std::u16string> texts(const std::vector<CComVariant>& args) {
  std::vector<std::u16string> out;
  for (auto& a : args) out.push_back(text(a));
  return out;
}

TEST(Delegates, NameFormPassesTheContextLast) {
  auto target = atl::make<Target>();
  CComPtr<IDispatch> d;
  ASSERT_EQ(CreateDelegateVB(target.As<IDispatch>(), u"go", CComVariant(u"ctx"), &d), S_OK);
  CComVariant r;
  ASSERT_EQ(call(d, {CComVariant(u"a"), CComVariant(u"b")}, &r), S_OK);
  ASSERT_EQ(call(d, {}), S_OK);
  ASSERT_EQ(target->calls.size(), 2u);
  EXPECT_EQ(target->calls[0].member, u"Go");
  EXPECT_EQ(texts(target->calls[0].args), (std::vector<std::u16string>{u"a", u"b", u"ctx"}));
  EXPECT_EQ(texts(target->calls[1].args), (std::vector<std::u16string>{u"ctx"}));
  EXPECT_EQ(r.lVal, 99);

  // An empty name calls the default member; an unknown name fails the call.
  CComPtr<IDispatch> callback, bad;
  ASSERT_EQ(CreateDelegateVB(target.As<IDispatch>(), u"", CComVariant(5), &callback), S_OK);
  ASSERT_EQ(call(callback, {CComVariant(1)}), S_OK);
  EXPECT_EQ(target->calls.back().member, u"(default)");
  EXPECT_EQ(texts(target->calls.back().args), (std::vector<std::u16string>{u"1", u"5"}));
  ASSERT_EQ(CreateDelegateVB(target.As<IDispatch>(), u"Nope", CComVariant(), &bad), S_OK);
  EXPECT_EQ(call(bad, {}), DISP_E_UNKNOWNNAME);
}

TEST(Delegates, FunctionFormBindsThisAndOtherMembersDoNotCallTheTarget) {
  auto self = atl::make<Target>();
  auto fn = atl::make<Target>();
  CComPtr<IDispatch> d;
  ASSERT_EQ(CreateDelegate(self.As<IDispatch>(), fn.As<IDispatch>(), CComVariant(u"ctx"), &d), S_OK);
  ASSERT_EQ(call(d, {CComVariant(u"a")}), S_OK);
  ASSERT_EQ(fn->calls.size(), 1u);
  EXPECT_TRUE(IsSameObject(fn->calls[0].self, self->GetUnknown()));
  EXPECT_EQ(texts(fn->calls[0].args), (std::vector<std::u16string>{u"a", u"ctx"}));
  // Dispose through dispatch is a member of the delegate, not a call of it.
  std::u16string name = u"Dispose";
  LPOLESTR names[] = {name.data()};
  DISPID id = 0;
  ASSERT_EQ(d->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(d->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(fn->calls.size(), 1u);
  EXPECT_EQ(call(d, {CComVariant(1)}), S_OK);  // disposed: inert
  EXPECT_EQ(fn->calls.size(), 1u);
  CComPtr<IDispatch> none2;
  EXPECT_EQ(CreateDelegate(self.As<IDispatch>(), nullptr, CComVariant(), &none2), E_INVALIDARG);
}

std::vector<std::vector<std::u16string>> g_native;
HRESULT native2(VARIANT a, VARIANT b, VARIANT ctx, IUnknown* inst, VARIANT* r) {
  g_native.push_back({text(a), text(b), text(ctx), inst ? u"instance" : u"none"});
  if (r) { r->vt = VT_BOOL; r->boolVal = VARIANT_TRUE; }
  return S_OK;
}

TEST(Delegates, NativeCallbacksGetMissingArgumentsAndTheContext) {
  g_native.clear();
  auto inst = atl::make<Target>();
  CComPtr<IDispatch> d;
  ASSERT_EQ(CreateDelegateVC(2, inst->GetUnknown(), reinterpret_cast<void*>(&native2), CComVariant(u"ctx"), &d), S_OK);
  CComVariant r;
  ASSERT_EQ(call(d, {CComVariant(u"a")}, &r), S_OK);
  ASSERT_EQ(g_native.size(), 1u);
  EXPECT_EQ(g_native[0], (std::vector<std::u16string>{u"a", u"<missing>", u"ctx", u"instance"}));
  EXPECT_EQ(r.vt, VT_BOOL);
  CComPtr<IDispatch> none;
  EXPECT_EQ(CreateDelegateVC(1, inst->GetUnknown(), nullptr, CComVariant(), &none), E_INVALIDARG);
  EXPECT_EQ(none.p, nullptr);
}

// ---------------------------------------------------------------- timer

class Recorder : public vlt::test::InvokeOnly<Recorder> {
 public:
  std::vector<std::pair<int, LONG>> fired;  // (tick, timer id)
  int* tick = nullptr;
  std::function<void(LONG)> also;
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    LONG id = p->cArgs ? p->rgvarg[0].lVal : -1;
    fired.emplace_back(tick ? *tick : -1, id);
    if (also) also(id);
    return S_OK;
  }
};

class Timers : public ::testing::Test {
 protected:
  void SetUp() override {
    vlt::win32::use_manual_clock();
    MSG m;
    PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE);
  }
  void TearDown() override { vlt::win32::use_system_clock(); }
  void run_ticks(int n) {
    for (int i = 0; i < n; ++i) {
      ++tick;
      vlt::win32::advance_clock(100);
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
    }
  }
  CComPtr<IAjaxTimer> make_timer() {
    CComPtr<IAjaxTimer> t;
    IClassFactory* f = nullptr;
    for (auto& e : atl::detail::auto_entries())
      if (e.info == &coclass_AjaxTimer) atl::CreateClassFactory(e.create, IClassFactory::iid, reinterpret_cast<void**>(&f));
    if (f) {
      f->CreateInstance(nullptr, IAjaxTimer::iid, reinterpret_cast<void**>(&t));
      f->Release();
    }
    return t;
  }
  int tick = 0;
};

TEST_F(Timers, IntervalOf250FiresOnTicksThreeFiveEightTen) {
  auto timer = make_timer();
  ASSERT_TRUE(timer);
  auto rec = atl::make<Recorder>();
  rec->tick = &tick;
  LONG id = 0;
  ASSERT_EQ(timer->setInterval(rec.As<IDispatch>(), 250, &id), S_OK);
  EXPECT_EQ(id, 1);
  run_ticks(13);
  std::vector<int> ticks;
  for (auto& [t, fid] : rec->fired) {
    ticks.push_back(t);
    EXPECT_EQ(fid, id);  // the callback receives its timer id
  }
  EXPECT_EQ(ticks, (std::vector<int>{3, 5, 8, 10, 13}));
  ASSERT_EQ(timer->clearInterval(id), S_OK);
  run_ticks(5);
  EXPECT_EQ(rec->fired.size(), 5u);
}

TEST_F(Timers, TimeoutFiresOnceAndTheSchedulerStopsWhenEmpty) {
  auto timer = make_timer();
  auto rec = atl::make<Recorder>();
  rec->tick = &tick;
  LONG id = 0;
  ASSERT_EQ(timer->setTimeout(rec.As<IDispatch>(), 0, &id), S_OK);
  run_ticks(3);
  ASSERT_EQ(rec->fired.size(), 1u);
  EXPECT_EQ(rec->fired[0].first, 1);
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
  // The thread's scheduler ended with its last timer: ids start again at 1.
  ASSERT_EQ(timer->setInterval(rec.As<IDispatch>(), 100, &id), S_OK);
  EXPECT_EQ(id, 1);
}

TEST_F(Timers, ClearingInsideACallbackAndSharingBetweenTimerObjects) {
  auto a = make_timer(), b = make_timer();
  auto self = atl::make<Recorder>(), other = atl::make<Recorder>();
  self->tick = other->tick = &tick;
  LONG selfId = 0, otherId = 0;
  ASSERT_EQ(a->setInterval(self.As<IDispatch>(), 100, &selfId), S_OK);
  ASSERT_EQ(b->setInterval(other.As<IDispatch>(), 100, &otherId), S_OK);
  EXPECT_NE(selfId, otherId);
  self->also = [&](LONG fired) { a->clearInterval(fired); };
  run_ticks(3);
  EXPECT_EQ(self->fired.size(), 1u);   // stopped from inside its own callback
  EXPECT_EQ(other->fired.size(), 3u);  // the rest of the tick still ran
  // clearInterval on either object stops a timer the other made.
  ASSERT_EQ(a->clearInterval(otherId), S_OK);
  run_ticks(2);
  EXPECT_EQ(other->fired.size(), 3u);
}

TEST_F(Timers, DisposeStopsOnlyItsOwnTimersEvenAfterIdsRecur) {
  auto a = make_timer(), b = make_timer();
  auto ra = atl::make<Recorder>(), rb = atl::make<Recorder>();
  LONG idA = 0, idB = 0;
  ASSERT_EQ(a->setTimeout(ra.As<IDispatch>(), 0, &idA), S_OK);  // id 1, fires, scheduler ends
  run_ticks(1);
  ASSERT_EQ(b->setInterval(rb.As<IDispatch>(), 100, &idB), S_OK);
  EXPECT_EQ(idB, idA);  // the id recurs on a new scheduler
  CComQIPtr<IDisposable> disposeA(a);
  ASSERT_TRUE(disposeA);
  ASSERT_EQ(disposeA->Dispose(), S_OK);  // must not stop b's timer that now has id 1
  run_ticks(2);
  EXPECT_EQ(rb->fired.size(), 2u);
  CComQIPtr<IDisposable>(b)->Dispose();
  run_ticks(2);
  EXPECT_EQ(rb->fired.size(), 2u);
  EXPECT_EQ(vlt::core::TimerCount(), 0u);
}

// A thread that ends with a timer still set frees its scheduler and lets the callback go.
TEST(TimerThreads, AThreadThatEndsReleasesItsTimers) {
  struct Watched : vlt::test::InvokeOnly<Watched> {
    bool* gone = nullptr;
    ~Watched() override { *gone = true; }
    HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return S_OK; }
  };
  bool gone = false;
  std::thread worker([&] {
    CComPtr<Watched> cb = atl::make<Watched>();
    cb->gone = &gone;
    vlt::core::AddTimer(cb, 1000, false);
    EXPECT_EQ(vlt::core::TimerCount(), 1u);
  });
  worker.join();
  EXPECT_TRUE(gone);
}

}  // namespace
