#include "doubles.h"
#include "win32/sync.h"

using namespace client_test;
namespace vc = vlt::client;

namespace {

class Apartment : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  void TearDown() override { CoUninitialize(); }
};

CComPtr<ICOMMessageFilter> NewFilter() {
  CComPtr<IUnknown> u;
  EXPECT_EQ(vc::CreateMessageFilter(&u), S_OK);
  return CComQIPtr<ICOMMessageFilter>(u);
}

IMessageFilter* Installed() {
  IMessageFilter* current = nullptr;
  CoRegisterMessageFilter(nullptr, &current);  // take it out to look...
  if (current) {
    CoRegisterMessageFilter(current, nullptr);  // ...and put it back
    current->Release();
  }
  return current;
}

using MessageFilter = Apartment;

TEST_F(MessageFilter, RegisterIsIdempotentAndUnRegisterPutsThePreviousBack) {
  auto f = NewFilter();
  CComQIPtr<IMessageFilter> mf(f);
  EXPECT_EQ(f->UnRegister(), S_OK);  // never registered
  EXPECT_EQ(Installed(), nullptr);
  EXPECT_EQ(f->Register(), S_OK);
  EXPECT_EQ(f->Register(), S_OK);
  EXPECT_EQ(Installed(), mf.p);
  EXPECT_EQ(f->UnRegister(), S_OK);
  EXPECT_EQ(Installed(), nullptr);

  auto outer = NewFilter();
  ASSERT_EQ(outer->Register(), S_OK);
  ASSERT_EQ(f->Register(), S_OK);
  EXPECT_EQ(f->UnRegister(), S_OK);
  EXPECT_EQ(Installed(), CComQIPtr<IMessageFilter>(outer).p);
  EXPECT_EQ(outer->UnRegister(), S_OK);
}

TEST_F(MessageFilter, AnswersIncomingAndRejectedCalls) {
  auto f = NewFilter();
  CComQIPtr<IMessageFilter> mf(f);
  struct In {
    DWORD type;
    bool handlePending;
    DWORD answer;
  } in[] = {
      {CALLTYPE_TOPLEVEL_CALLPENDING, false, SERVERCALL_RETRYLATER},
      {CALLTYPE_TOPLEVEL_CALLPENDING, true, SERVERCALL_ISHANDLED},
      {CALLTYPE_TOPLEVEL, false, SERVERCALL_ISHANDLED},
      {CALLTYPE_NESTED, false, SERVERCALL_ISHANDLED},
  };
  for (auto& c : in) {
    f->put_HandleTopLevelCallPending(c.handlePending ? VARIANT_TRUE : VARIANT_FALSE);
    EXPECT_EQ(mf->HandleInComingCall(c.type, nullptr, 0, nullptr), c.answer) << c.type;
  }
  struct Retry {
    DWORD tick, type, answer;
  } retry[] = {
      {0, SERVERCALL_REJECTED, 0xFFFFFFFF},
      {0, SERVERCALL_RETRYLATER, 0},
      {29999, SERVERCALL_RETRYLATER, 0},
      {30000, SERVERCALL_RETRYLATER, 0xFFFFFFFF},  // not for ever
      {5, 7, 0},
  };
  for (auto& c : retry) EXPECT_EQ(mf->RetryRejectedCall(nullptr, c.tick, c.type), c.answer) << c.tick;
  EXPECT_EQ(mf->MessagePending(nullptr, 0, 0), PENDINGMSG_WAITNOPROCESS);
}

TEST_F(MessageFilter, ScriptSetsTheFlagByNameButCannotClaimSafety) {
  auto f = NewFilter();
  EXPECT_EQ(atl::PutPropertyByName(f, u"handleTopLevelCallPending", CComVariant(u"true")), S_OK);
  VARIANT_BOOL v = VARIANT_FALSE;
  f->get_HandleTopLevelCallPending(&v);
  EXPECT_EQ(v, VARIANT_TRUE);
  EXPECT_EQ(atl::PutPropertyByName(f, u"HandleTopLevelCallPending", CComVariant(u"maybe")), DISP_E_TYPEMISMATCH);
  struct Name {
    const char16_t* name;
    DISPID id;
  } names[] = {{u"register", 1}, {u"UNREGISTER", 2}, {u"bValue", 0}, {u"put_HandleTopLevelCallPending", 3},
               {u"get_handletoplevelcallpending", 3}, {u"Dispose", DISPID_UNKNOWN}};
  for (auto& n : names) {
    std::u16string t = n.name;
    LPOLESTR list[] = {t.data()};
    DISPID id = 99;
    EXPECT_EQ(f->GetIDsOfNames(IID_NULL, list, 1, 0, &id), n.id == DISPID_UNKNOWN ? DISP_E_UNKNOWNNAME : S_OK);
    EXPECT_EQ(id, n.id);
  }
  CComVariant a(1L), b(2L);
  VARIANT two[] = {a, b};
  DISPPARAMS none{nullptr, nullptr, 0, 0}, dp2{two, nullptr, 2, 0}, dp1{two, nullptr, 1, 0};
  EXPECT_EQ(f->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, nullptr, nullptr, nullptr, nullptr), DISP_E_BADVARTYPE);
  EXPECT_EQ(f->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYGET, &dp2, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(f->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &dp1, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(f->Invoke(4, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  CComQIPtr<IObjectSafety> safety(f);
  ASSERT_TRUE(safety);
  DWORD supported = 9, enabled = 9;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IDispatch::iid, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 3, 3), E_FAIL);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IDispatch::iid, 3, 0), S_OK);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IStream::iid, 3, 0), E_NOINTERFACE);
}

TEST(Config, SwitchesStartAsShippedAndAreProcessWide) {
  CComPtr<IConfig> a, b;
  ASSERT_EQ(vc::CreateConfig(&a), S_OK);
  ASSERT_EQ(vc::CreateConfig(&b), S_OK);
  LONG v = 0;
  a->get_EnableFrame(&v);
  EXPECT_EQ(v, -1);
  a->get_AutoLogin(&v);
  EXPECT_EQ(v, -1);
  a->get_OpenExternalURL(&v);
  EXPECT_EQ(v, 0);
  a->put_AutoLogin(0);
  b->get_AutoLogin(&v);
  EXPECT_EQ(v, 0);
  EXPECT_EQ(vc::AutoLoginSwitch(), 0);
  b->put_AutoLogin(-1);
}

TEST(Config, ProbesTheAgentsNamedMutexes) {
  CComPtr<IConfig> c;
  ASSERT_EQ(vc::CreateConfig(&c), S_OK);
  struct Case {
    const char16_t* name;
    HRESULT (IConfig::*probe)(VARIANT_BOOL*);
  } cases[] = {{u"VeltraneAgent", &IConfig::get_AgentStarted}, {u"VeltraneAgent:DataFile", &IConfig::get_DataFileOpened}};
  for (auto& k : cases) {
    VARIANT_BOOL v = VARIANT_TRUE;
    EXPECT_EQ((c.p->*k.probe)(&v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
    HANDLE m = CreateMutexW(nullptr, TRUE, k.name);
    ASSERT_TRUE(m);
    EXPECT_EQ((c.p->*k.probe)(&v), S_OK);
    EXPECT_EQ(v, VARIANT_TRUE);
    ReleaseMutex(m);
    CloseHandle(m);
    EXPECT_EQ((c.p->*k.probe)(&v), S_OK);
    EXPECT_EQ(v, VARIANT_FALSE);
  }
}

TEST(EventProxy, UnboundProxyAnswersEPointer) {
  CComPtr<IDispatch> p;
  EXPECT_EQ(vc::CreateEventProxy(nullptr, &p), E_POINTER);
  EXPECT_FALSE(p);
}

}  // namespace
