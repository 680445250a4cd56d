
#include <functional>
#include <thread>
#include <signal.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include "ajax_list.h"
#include "com/apartment.h"
#include "com/internal/activation.h"
#include "entityset.h"
#include "test_util.h"
#include "testsupport/home.h"
#include "win32/kernel.h"
#include "win32/sync.h"

using namespace coretest;
using vlt::core::CAjaxList;
using vlt::core::CEntityset;

namespace {

// Registers the built library, so that the receiving side can create the by-value copies.
void RegisterCoreLibrary() { ASSERT_EQ(vlt::test::register_built_library("libVeltraneCore.so"), S_OK); }

CComPtr<CEntityset> TwoRecords() {
  auto s = atl::make<CEntityset>();
  s->put_Item(Str(u"a"), Missing(), CComVariant(1));
  s->AddNew();
  s->put_Item(Str(u"b"), Missing(), Str(u"x"));
  return s;
}

LONG Records(IEntityset* s) {
  LONG n = -1;
  s->get_RecordCount(&n);
  return n;
}

class Apartment : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

// The keeper object of the test's local server, a process of its own (its pid in `pid`).
void StartKeeper(CComPtr<IClassFactory>& f, CComPtr<IDispatch>& keeper, CComVariant& pid) {
  RegisterCoreLibrary();
  const CLSID server_clsid = "5B7E1D2C-8A4F-4E3B-9C61-2D0F7A9B3E45"_guid;
  std::string command = "\"" + vlt::test::build_dir() + "/bin/core_byvalue_server\"";
  ASSERT_EQ(vlt::com::get_local_server_class_object(server_clsid, vlt::from_utf8(command), IClassFactory::iid,
                                                    reinterpret_cast<void**>(&f)),
            S_OK);
  ASSERT_EQ(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&keeper)), S_OK);
  ASSERT_EQ(atl::InvokeByName(keeper, u"Pid", DISPATCH_METHOD, nullptr, 0, &pid), S_OK);
}

}  // namespace

TEST(MarshalByValue, ImarshalMethodsDirectly) {
  auto s = TwoRecords();
  CComQIPtr<IMarshal> m(static_cast<IEntityset*>(s.p));
  ASSERT_TRUE(m);
  CLSID clsid{};
  ASSERT_EQ(m->GetUnmarshalClass(IDispatch::iid, nullptr, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_Entityset);
  DWORD size = 0;
  ASSERT_EQ(m->GetMarshalSizeMax(IDispatch::iid, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL, &size), S_OK);
  // A change after the size query is not in the image: size and bytes agree.
  s->AddNew();
  auto stm = NewStream();
  ASSERT_EQ(m->MarshalInterface(stm, IDispatch::iid, nullptr, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
  EXPECT_EQ(BytesOf(stm).size(), size);
  // Without a size query the object is serialised afresh.
  auto stm2 = NewStream();
  CComQIPtr<IPersistStream> ps(static_cast<IEntityset*>(s.p));
  ASSERT_EQ(ps->Save(stm2, FALSE), S_OK);
  EXPECT_GT(BytesOf(stm2).size(), size);

  auto copy = atl::make<CEntityset>();
  CComQIPtr<IMarshal> um(static_cast<IEntityset*>(copy.p));
  Rewind(stm);
  CComPtr<IEntityset> out;
  ASSERT_EQ(um->UnmarshalInterface(stm, IEntityset::iid, reinterpret_cast<void**>(&out)), S_OK);
  EXPECT_EQ(Records(out), 2);
  EXPECT_EQ(um->ReleaseMarshalData(stm), S_OK);
  EXPECT_EQ(um->DisconnectObject(0), S_OK);
  EXPECT_EQ(ps->IsDirty(), S_FALSE);
  EXPECT_EQ(ps->GetClassID(nullptr), E_POINTER);
}

TEST_F(Apartment, CoMarshalRoundTripGivesIndependentCopies) {
  RegisterCoreLibrary();
  auto s = TwoRecords();
  auto l = atl::make<CAjaxList>();
  l->Add(Str(u"one"));
  struct Case { IUnknown* obj; } cases[] = {{static_cast<IEntityset*>(s.p)}, {static_cast<IAjaxList*>(l.p)}};
  for (auto& c : cases) {
    auto stm = NewStream();
    ASSERT_EQ(CoMarshalInterface(stm, IDispatch::iid, c.obj, MSHCTX_LOCAL, nullptr, MSHLFLAGS_NORMAL), S_OK);
    Rewind(stm);
    CComPtr<IDispatch> copy;
    ASSERT_EQ(CoUnmarshalInterface(stm, IDispatch::iid, reinterpret_cast<void**>(&copy)), S_OK);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(IsSameObject(copy, c.obj));
  }
  // The copies are independent of the originals.
  auto stm = NewStream();
  ASSERT_EQ(CoMarshalInterface(stm, IEntityset::iid, static_cast<IEntityset*>(s.p), MSHCTX_LOCAL, nullptr,
                               MSHLFLAGS_NORMAL),
            S_OK);
  Rewind(stm);
  CComPtr<IEntityset> copy;
  ASSERT_EQ(CoUnmarshalInterface(stm, IEntityset::iid, reinterpret_cast<void**>(&copy)), S_OK);
  copy->AddNew();
  EXPECT_EQ(Records(copy), 3);
  EXPECT_EQ(Records(s), 2);
}

TEST_F(Apartment, CrossesToAnotherApartmentByValue) {
  RegisterCoreLibrary();
  auto s = TwoRecords();
  CComPtr<IStream> stm;
  ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IEntityset::iid, static_cast<IEntityset*>(s.p), &stm), S_OK);
  vlt::com::ApartmentThread other;
  LONG seen = 0;
  HRESULT hr = other.run([&]() -> HRESULT {
    CComPtr<IEntityset> copy;
    HRESULT h = CoGetInterfaceAndReleaseStream(stm.Detach(), IEntityset::iid, reinterpret_cast<void**>(&copy));
    if (FAILED(h)) return h;
    // A copy, not a proxy: no call crosses back, and changes stay on this side.
    CComQIPtr<IMarshal> m(copy);
    if (!m) return E_NOINTERFACE;
    copy->AddNew();
    copy->get_RecordCount(&seen);
    return S_OK;
  });
  ASSERT_EQ(hr, S_OK);
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(Records(s), 2);
}

TEST_F(Apartment, MarshalledEncodingCarriesInterfaceValues) {
  RegisterCoreLibrary();
  // With AsDCOM set, interface values travel as marshal packets; a nested set comes back as a
  // by-value copy of its own.
  auto inner = atl::make<CEntityset>();
  inner->put_Item(Str(u"k"), Missing(), Str(u"v"));
  auto s = atl::make<CEntityset>();
  s->put_AsDCOM(VARIANT_TRUE);
  s->put_Item(Str(u"inner"), Missing(), CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(inner.p))));
  CComVariant none;
  none.vt = VT_DISPATCH;
  none.pdispVal = nullptr;
  s->put_Item(Str(u"none"), Missing(), none);
  auto copy = atl::make<CEntityset>();
  ASSERT_EQ(copy->CopyFrom(CComVariant(static_cast<IDispatch*>(static_cast<IEntityset*>(s.p)))), S_OK);
  CComVariant got;
  copy->get_Item(Str(u"inner"), Missing(), &got);
  ASSERT_EQ(got.vt, VT_DISPATCH);
  CComQIPtr<IEntityset> nested(got.pdispVal);
  ASSERT_TRUE(nested);
  CComVariant k;
  nested->get_Item(Str(u"k"), Missing(), &k);
  EXPECT_EQ(Text(k), u"v");
  CComVariant n;
  copy->get_Item(Str(u"none"), Missing(), &n);
  EXPECT_EQ(n.vt, VT_DISPATCH);
  EXPECT_EQ(n.pdispVal, nullptr);
}


TEST_F(Apartment, CrossesToAnotherProcessByValue) {
  CComPtr<IClassFactory> f;
  CComPtr<IDispatch> keeper;
  CComVariant pid;
  ASSERT_NO_FATAL_FAILURE(StartKeeper(f, keeper, pid));
  ASSERT_NE(pid.lVal, static_cast<LONG>(getpid()));

  // Each value travels into the other process as a copy: later changes here do not reach it, and
  // what comes back is a new copy of that copy.
  auto mine = TwoRecords();
  auto list = atl::make<CAjaxList>();
  list->Add(Str(u"x"));
  struct Case { IDispatch* sent; std::function<void()> change; } cases[] = {
      {static_cast<IEntityset*>(mine.p), [&] { mine->AddNew(); }},
      {static_cast<IAjaxList*>(list.p), [&] { list->Add(Str(u"y")); }},
  };
  for (auto& c : cases) {
    CComVariant arg(c.sent);
    ASSERT_EQ(atl::InvokeByName(keeper, u"Hold", DISPATCH_METHOD, &arg, 1, nullptr), S_OK);
    c.change();
    CComVariant back;
    ASSERT_EQ(atl::InvokeByName(keeper, u"Held", DISPATCH_METHOD, nullptr, 0, &back), S_OK);
    ASSERT_EQ(back.vt, VT_DISPATCH);
    EXPECT_FALSE(IsSameObject(back.pdispVal, c.sent));
    CComQIPtr<IMarshal> isCopy(back.pdispVal);
    EXPECT_TRUE(isCopy);  // a copy of its own here, not a proxy
    if (CComQIPtr<IEntityset> set{back.pdispVal}) {
      EXPECT_EQ(Records(set), 2);
    }
    if (CComQIPtr<IAjaxList> l{back.pdispVal}) {
      LONG n = 0;
      l->get_Count(&n);
      EXPECT_EQ(n, 1);
    }
  }
  keeper.Release();
  f.Release();
  kill(pid.lVal, SIGTERM);
}

// A list carried to another thread of this process names the objects of another process it holds
// as they are: calls to them go to that process directly, not through the thread that carried
// the list, which may be waiting on that process itself (the agent's main thread, its client).
TEST_F(Apartment, AListCarriedToAnotherThreadReachesTheOtherProcessWithoutTheCarrier) {
  CComPtr<IClassFactory> f;
  CComPtr<IDispatch> keeper;
  CComVariant pid;
  ASSERT_NO_FATAL_FAILURE(StartKeeper(f, keeper, pid));

  {
    auto list = atl::make<CAjaxList>();
    list->put_AsDCOM(VARIANT_TRUE);
    LONGLONG at = 0;
    ASSERT_EQ(list->AddTail(CComVariant(keeper.p), &at), S_OK);
    CComPtr<IStream> stm;
    ASSERT_EQ(CoMarshalInterThreadInterfaceInStream(IDispatch::iid, static_cast<IAjaxList*>(list.p), &stm), S_OK);
    vlt::com::ApartmentThread other;
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT called = E_PENDING;
    CComVariant seen;
    std::thread caller([&] {
      called = other.run([&]() -> HRESULT {
        CComPtr<IAjaxList> copy;
        HRESULT h = CoGetInterfaceAndReleaseStream(stm.Detach(), IAjaxList::iid, reinterpret_cast<void**>(&copy));
        if (FAILED(h)) return h;
        CComVariant item;
        if (FAILED(h = copy->get_Item(CComVariant(0), &item))) return h;
        if (item.vt != VT_DISPATCH || !item.pdispVal) return E_NOINTERFACE;
        return atl::InvokeByName(item.pdispVal, u"Pid", DISPATCH_METHOD, nullptr, 0, &seen);
      });
      SetEvent(done);
    });
    // This thread serves no call meanwhile, as one waiting on a call of its own would not.
    DWORD waited = WaitForSingleObject(done, 30000);
    EXPECT_EQ(waited, WAIT_OBJECT_0) << "the call waited for the thread that carried the list";
    if (waited != WAIT_OBJECT_0) vlt::win32::pump_wait(1, &done, INFINITE, vlt::win32::PUMP_TASKS);
    caller.join();
    CloseHandle(done);
    EXPECT_EQ(called, S_OK);
    EXPECT_EQ(seen.lVal, pid.lVal);
  }
  keeper.Release();
  f.Release();
  kill(pid.lVal, SIGTERM);
}
