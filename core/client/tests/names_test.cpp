#include "doubles.h"
#include "win32/thread.h"
#include "testsupport/dispids.h"

namespace {

constexpr auto& IdOf = vlt::test::dispid_of;

TEST(ClientTypeInfo, DispatchIdsAndProgIds) {
  struct Case {
    const atl::DispInterfaceInfo& info;
    const char16_t* name;
    DISPID id;
  } cases[] = {
      {IClientContext::typeinfo(), u"plugin", 2},        {IClientContext::typeinfo(), u"RemoteObject", 9},
      {IClientContext::typeinfo(), u"GetGuidPath", 20},  {IClientContext::typeinfo(), u"profileManager", 30},
      {IClientContext::typeinfo(), u"PluginTry", 34},    {IClientContext::typeinfo(), u"SessionChanged", 35},
      {IProfile::typeinfo(), u"providerClass", 20},      {IProfile::typeinfo(), u"load", 31},
      {IProfile::typeinfo(), u"checkVersion", 35},       {IProfile::typeinfo(), u"getNodeStock", 52},
      {IProfileManager::typeinfo(), u"Save", 2},         {IProfileProvider::typeinfo(), u"Clear", 3},
      {IConfig::typeinfo(), u"OpenExternalURL", 3},      {IConfig::typeinfo(), u"DataFileOpened", 5},
      {IVeskEventProxy::typeinfo(), u"DeleteSubscription", 3},
      {ICOMMessageFilter::typeinfo(), u"HandleTopLevelCallPending", 3},
  };
  for (auto& c : cases) EXPECT_EQ(IdOf(c.info, c.name), c.id) << vlt::to_utf8(c.name);
  struct Cls {
    const atl::CoClassInfo& info;
    const char16_t* progid;
  } classes[] = {
      {coclass_ClientContext, u"VeltraneCore.ClientContext.1"}, {coclass_Config, u"VeltraneCore.Config.1"},
      {coclass_COMMessageFilter, u"VeltraneCore.COMMessageFilter.1"},
      {coclass_VeskEventProxy, u"VeltraneCore.VeskEventProxy.1"}, {coclass_Profile, u"VeltraneCore.Profile.1"},
      {coclass_ProfileManager, u"VeltraneCore.ProfileManager.1"},
      {coclass_ProfileProvider, u"VeltraneCore.ProfileProvider.1"},
  };
  for (auto& c : classes) EXPECT_EQ(std::u16string(c.info.progid), c.progid);
  EXPECT_EQ(coclass_PluginClient.progid, nullptr);
  EXPECT_EQ(coclass_ClientContextAgentRef.progid, nullptr);
  EXPECT_EQ(CLSID_Agent, "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid);
  EXPECT_EQ(IID_IAgent, "37411C9D-95C0-460A-95FC-C4839A83EDDD"_guid);
}

// The client reference the agent receives: a fixed name table.
class AgentRef : public client_test::AgentFixture {};

TEST_F(AgentRef, AnswersItsProcessIdByItsFixedNames) {
  auto cc = NewContext();
  AddProxy(u"{general}");
  CComPtr<IDispatch> p;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &p), S_OK);
  ASSERT_TRUE(agent->lastClient);
  IDispatch* ref = agent->lastClient;
  struct Name {
    const char16_t* name;
    DISPID id;
    HRESULT hr;
  } names[] = {{u"processid", 1, S_OK}, {u"GET_PROCESSID", 1, S_OK}, {u"pnProcessId", 0, S_OK},
               {u"other", DISPID_UNKNOWN, DISP_E_UNKNOWNNAME}};
  for (auto& n : names) {
    std::u16string s = n.name;
    LPOLESTR list[] = {s.data()};
    DISPID id = 99;
    EXPECT_EQ(ref->GetIDsOfNames(IID_NULL, list, 1, 0, &id), n.hr);
    EXPECT_EQ(id, n.id);
  }
  CComVariant arg(1L), r;
  DISPPARAMS none{nullptr, nullptr, 0, 0}, one{&arg, nullptr, 1, 0};
  struct Call {
    DISPID id;
    DISPPARAMS* params;
    HRESULT hr;
  } calls[] = {{1, nullptr, DISP_E_BADVARTYPE}, {1, &one, DISP_E_BADPARAMCOUNT}, {2, &none, DISP_E_MEMBERNOTFOUND},
               {1, &none, S_OK}};
  for (auto& c : calls) EXPECT_EQ(ref->Invoke(c.id, IID_NULL, 0, DISPATCH_PROPERTYGET, c.params, &r, nullptr, nullptr), c.hr);
  EXPECT_EQ(V_VT(&r), VT_I4);
  EXPECT_EQ(V_I4(&r), static_cast<LONG>(GetCurrentProcessId()));
  CComQIPtr<IDisposable>(cc)->Dispose();
}

}  // namespace
