// The agent in another apartment: reached through the class registry as a local server, with
// the thread's message filter deciding about calls the agent turns away.
#include "com/apartment.h"
#include "doubles.h"

using namespace client_test;
namespace vc = vlt::client;

namespace {

// The agent's thread filter: turns away the first calls outright, as a busy server does.
class Rejecting : public atl::Object<Rejecting, IMessageFilter> {
 public:
  std::atomic<int> reject{0};
  DWORD HandleInComingCall(DWORD, void*, DWORD, INTERFACEINFO*) override {
    if (reject > 0) return --reject, SERVERCALL_REJECTED;
    return SERVERCALL_ISHANDLED;
  }
  DWORD RetryRejectedCall(void*, DWORD, DWORD) override { return 0xFFFFFFFF; }
  DWORD MessagePending(void*, DWORD, DWORD) override { return PENDINGMSG_WAITNOPROCESS; }
};

TEST(AgentInAnotherApartment, RejectedCallsAreRetriedAndThePluginCallGoesThrough) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  vc::OverrideRunningInAgent(false);
  {
    vlt::com::ApartmentThread server;
    CComPtr<FakeAgent> agent;
    CComPtr<Rejecting> filter;
    DWORD cookie = 0;
    ASSERT_EQ(server.run([&] {
      agent = atl::make<FakeAgent>();
      auto proxy = atl::make<Scripted>();
      proxy->On(u"m", [](WORD, const Args& a, VARIANT* r) { return Returns(r, CComVariant(static_cast<LONG>(a.size()))); });
      agent->proxies[u"{general}"] = proxy.p;
      filter = atl::make<Rejecting>();
      CoRegisterMessageFilter(filter, nullptr);
      auto f = atl::make<AgentFactory>();
      f->agent = agent;
      // Once the agent is made, its first calls are turned away, as a busy server does.
      f->onCreate = [&, armed = false]() mutable {
        if (!armed) filter->reject = 2, armed = true;
      };
      return CoRegisterClassObject(CLSID_Agent, static_cast<IClassFactory*>(f.p), CLSCTX_LOCAL_SERVER,
                                   REGCLS_MULTIPLEUSE, &cookie);
    }),
              S_OK);

    // This thread's filter cancels rejected calls at once; the client context asks again.
    CComPtr<IUnknown> mine;
    ASSERT_EQ(vc::CreateMessageFilter(&mine), S_OK);
    CComQIPtr<ICOMMessageFilter> mf(mine);
    ASSERT_EQ(mf->Register(), S_OK);

    auto page = atl::make<FakePage>();
    CComPtr<IDispatch> d;
    ASSERT_EQ(vc::CreateClientContext(&d), S_OK);
    ASSERT_EQ(vc::InitializeClientContext(d, page, nullptr, CComBSTR(u"S")), S_OK);
    CComQIPtr<IClientContext> cc(d);
    CComPtr<IDispatch> plugin;
    ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK) << vlt::to_utf8(atl::TakeErrorDescription());
    ASSERT_TRUE(plugin);
    CComVariant r;
    ASSERT_EQ(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, plugin, u"m",
                                            {CComVariant(1L), CComVariant(2L)}),
              S_OK);
    EXPECT_EQ(V_I4(&r), 3);  // a, b and the session id
    EXPECT_EQ(filter->reject, 0);
    CComQIPtr<IDisposable>(cc)->Dispose();
    plugin.Release();
    cc.Release();
    d.Release();
    mf->UnRegister();
    server.run([&] {
      CoRevokeClassObject(cookie);
      CoRegisterMessageFilter(nullptr, nullptr);
      filter.Release();
      agent.Release();
      return S_OK;
    });
  }
  vc::OverrideRunningInAgent(std::nullopt);
  CoUninitialize();
}

}  // namespace
