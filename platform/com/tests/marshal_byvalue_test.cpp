#include <gtest/gtest.h>
#include <signal.h>

#include "apartment_testobjects.h"
#include "com/internal/activation.h"
#include "localserver_testprogram.h"
#include "testsupport/home.h"

namespace {
using vlt::test::call;
using vlt::test::long_of;

bool is_copy(IUnknown* p) {  // a copy has its own IMarshal; a proxy does not
  CComPtr<IMarshal> m;
  return SUCCEEDED(p->QueryInterface(IMarshal::iid, reinterpret_cast<void**>(&m)));
}

struct MarshalByValue : ::testing::Test {
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    vlt::test::register_point_class();
    point = atl::make<vlt::test::Point>();
    point->value = 5;
  }
  void TearDown() override {
    point.Release();
    CoUninitialize();
  }
  CComPtr<vlt::test::Point> point;
};

TEST_F(MarshalByValue, AnotherApartmentGetsAnIndependentCopy) {
  vlt::com::ApartmentThread worker;
  auto seen = std::make_shared<std::pair<LONG, bool>>(0, false);
  CComPtr<IDispatch> copy = vlt::test::marshal_into<IDispatch>(worker, static_cast<IDispatch*>(point.p));
  ASSERT_TRUE(copy);
  worker.run([&] {
    CComVariant v, t;
    call(copy, u"Value", {}, &v);
    call(copy, u"SetValue", {CComVariant(99)}, nullptr);
    call(copy, u"Thread", {}, &t);
    *seen = {long_of(v), static_cast<DWORD>(long_of(t)) == worker.thread_id() && is_copy(copy)};
    copy.Release();
    return S_OK;
  });
  EXPECT_EQ(seen->first, 5);
  EXPECT_TRUE(seen->second);  // runs on the worker itself: no proxy in between
  EXPECT_EQ(point->value, 5);  // the original did not change
}

TEST_F(MarshalByValue, AnotherProcessGetsAnIndependentCopyAndSendsOneBack) {
  std::string command = "\"" + vlt::test::build_dir() + "/bin/vlt_localserver_testprogram\"";
  CComPtr<IClassFactory> f;
  ASSERT_EQ(vlt::com::get_local_server_class_object(CLSID_VltTestServer, vlt::from_utf8(command), IClassFactory::iid,
                                                    reinterpret_cast<void**>(&f)),
            S_OK);
  CComPtr<IDispatch> server;
  ASSERT_EQ(f->CreateInstance(nullptr, IDispatch::iid, reinterpret_cast<void**>(&server)), S_OK);
  CComVariant back;
  ASSERT_EQ(call(server, u"Bump", {CComVariant(static_cast<IDispatch*>(point.p))}, &back), S_OK);
  ASSERT_EQ(back.vt, VT_DISPATCH);
  EXPECT_EQ(point->value, 5);
  EXPECT_TRUE(is_copy(back.pdispVal));
  CComVariant v;
  ASSERT_EQ(call(back.pdispVal, u"Value", {}, &v), S_OK);
  EXPECT_EQ(long_of(v), 6);
  CComVariant pid;
  call(server, u"Pid", {}, &pid);
  server.Release();
  f.Release();
  kill(long_of(pid), SIGTERM);
}

}  // namespace
