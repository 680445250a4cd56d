// The engine on its thread: timers through the thread's message loop, calls from other threads
// refused, arrays from native code as VBArray values.
#include <gtest/gtest.h>

#include <thread>

#include "atl/ptr.h"
#include "jscript/engine.h"
#include "win32/clock.h"
#include "win32/message.h"
#include "win32/thread.h"

using namespace vlt::jscript;

namespace {

CComVariant eval(Engine& e, std::u16string_view code) {
  CComVariant r;
  EXPECT_EQ(e.execute(code, u"test.js", 1, &r), S_OK) << vlt::to_utf8(e.last_error().message);
  return r;
}

void pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

TEST(EngineThread, TimersFireFromTheThreadLoop) {
  vlt::win32::use_manual_clock();
  std::unique_ptr<Engine> e;
  ASSERT_EQ(Engine::create({}, &e), S_OK);
  eval(*e, u"var log = []; 0");
  LONG once = 0, every = 0;
  ASSERT_EQ(e->set_timer(CComVariant(u"log.push('once')"), 100, false, &once), S_OK);
  ASSERT_EQ(e->set_timer(CComVariant(u"log.push('tick')"), 50, true, &every), S_OK);
  pump();
  EXPECT_EQ(eval(*e, u"log.length").lVal, 0);
  vlt::win32::advance_clock(50);
  pump();
  vlt::win32::advance_clock(50);
  pump();
  EXPECT_EQ(std::u16string(vlt::view(eval(*e, u"log.join()").bstrVal)), u"tick,once,tick");
  ASSERT_EQ(e->clear_timer(every), S_OK);
  vlt::win32::advance_clock(200);
  pump();
  EXPECT_EQ(eval(*e, u"log.length").lVal, 3);
  e->close();
  vlt::win32::use_system_clock();
}

TEST(EngineThread, CallsFromAnotherThreadAreRefused) {
  std::unique_ptr<Engine> e;
  ASSERT_EQ(Engine::create({}, &e), S_OK);
  CComVariant fn = eval(*e, u"(function () { return 1; })");
  CComPtr<IDispatchEx> g;
  ASSERT_EQ(e->global(&g), S_OK);
  HRESULT from_call = S_OK, from_dispatch = S_OK;
  std::thread other([&] {
    from_call = e->execute(u"1");
    DISPID id = 0;
    CComBSTR n(u"Math");
    from_dispatch = g->GetDispID(n, 0, &id);
  });
  other.join();
  EXPECT_EQ(from_call, RPC_E_WRONG_THREAD);
  EXPECT_EQ(from_dispatch, RPC_E_WRONG_THREAD);
  EXPECT_EQ(eval(*e, u"1 + 1").lVal, 2);
}

TEST(EngineThread, SafeArraysArriveAsVBArrays) {
  std::unique_ptr<Engine> e;
  ASSERT_EQ(Engine::create({}, &e), S_OK);
  SAFEARRAY* sa = SafeArrayCreateVector(VT_VARIANT, 1, 3);
  ASSERT_TRUE(sa);
  for (LONG i = 1; i <= 3; ++i) {
    CComVariant v(u"k" + vlt::from_utf8(std::to_string(i)));
    ASSERT_EQ(SafeArrayPutElement(sa, &i, &v), S_OK);
  }
  CComVariant arr;
  arr.vt = VT_ARRAY | VT_VARIANT;
  arr.parray = sa;
  CComVariant fn = eval(*e, u"(function (a) { var v = new VBArray(a);"
                            u" return v.toArray().join() + '|' + v.lbound() + '-' + v.ubound() + '|' + v.getItem(2); })");
  CComVariant r;
  ASSERT_EQ(e->call(fn.pdispVal, nullptr, &arr, 1, &r), S_OK) << vlt::to_utf8(e->last_error().message);
  EXPECT_EQ(std::u16string(vlt::view(r.bstrVal)), u"k1,k2,k3|1-3|k2");
  // Handed back, it is the same array again.
  CComVariant identity = eval(*e, u"(function (a) { return a; })");
  CComVariant back;
  ASSERT_EQ(e->call(identity.pdispVal, nullptr, &arr, 1, &back), S_OK);
  EXPECT_EQ(back.vt, VT_ARRAY | VT_VARIANT);
  LONG ub = 0;
  SafeArrayGetUBound(back.parray, 1, &ub);
  EXPECT_EQ(ub, 3);
  EXPECT_EQ(std::u16string(vlt::view(eval(*e, u"try { new VBArray(1) } catch (x) { x.name }").bstrVal)), u"TypeError");
}

}  // namespace
