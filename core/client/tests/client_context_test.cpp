#include "doubles.h"

using namespace client_test;

namespace {

HRESULT CallM(IDispatch* d, const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* result = nullptr) {
  return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, result, d, name, args);
}

class ClientContext : public AgentFixture {};

TEST_F(ClientContext, PluginCallReachesTheProxyWithTheSessionIdLast) {
  auto proxy = AddProxy(u"{general}");
  proxy->On(u"m", [](WORD, const Args&, VARIANT* r) { return Returns(r, CComVariant(42L)); });
  auto cc = NewContext(u"S-page");
  CComPtr<IDispatch> plugin;
  CComVariant guid(u"{general}");
  ASSERT_EQ(cc->get_Plugin(guid, &plugin), S_OK);
  ASSERT_TRUE(plugin);
  CComVariant result;
  ASSERT_EQ(CallM(plugin, u"m", {CComVariant(1L), CComVariant(u"b")}, &result), S_OK);
  EXPECT_EQ(V_I4(&result), 42);
  auto* call = proxy->Last(u"m");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->args.size(), 3u);
  EXPECT_EQ(V_I4(&call->args[0]), 1);
  EXPECT_EQ(Text(call->args[1]), u"b");
  EXPECT_EQ(Text(call->args[2]), u"S-page");
  // No argument: the session id alone.
  ASSERT_EQ(CallM(plugin, u"m", {}), S_OK);
  EXPECT_EQ(proxy->Last(u"m")->args.size(), 1u);
  // Attached once, under the page's URL (no logo given).
  EXPECT_EQ(agent->attachLogos, std::vector<std::u16string>{u"vlt://{general}/view.htm"});
}

TEST_F(ClientContext, PropertyPutKeepsItsValueNamedAndTheSessionIdPositional) {
  auto proxy = AddProxy(u"{general}");
  proxy->On(u"p", [](WORD, const Args&, VARIANT*) { return S_OK; });
  auto cc = NewContext(u"S-page");
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
  ASSERT_EQ(atl::PutPropertyByName(plugin, u"p", CComVariant(5L)), S_OK);
  auto* call = proxy->Last(u"p");
  ASSERT_TRUE(call);
  ASSERT_EQ(call->args.size(), 2u);
  EXPECT_EQ(call->named, 1u);
  // Natural order: the session id first, the named value (rgvarg[0]) last.
  EXPECT_EQ(Text(call->args[0]), u"S-page");
  EXPECT_EQ(V_I4(&call->args[1]), 5);
}

TEST_F(ClientContext, EmptySessionTakesTheAgentsAndChangesAreSeen) {
  AddProxy(u"{general}")->On(u"m", [](WORD, const Args&, VARIANT*) { return S_OK; });
  auto cc = NewContext(u"");
  VARIANT_BOOL changed = VARIANT_FALSE;
  EXPECT_EQ(cc->get_SessionChanged(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_TRUE);  // not connected yet
  EXPECT_EQ(agent->startCalls, 0);
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(cc->get_Plugin(vltbase::MissingVariant(), &plugin), S_OK);  // the page's GUID
  ASSERT_TRUE(plugin);
  EXPECT_EQ(cc->get_SessionChanged(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_FALSE);
  agent->sessionId = u"S-2";
  EXPECT_EQ(cc->get_SessionChanged(&changed), S_OK);
  EXPECT_EQ(changed, VARIANT_TRUE);
}

TEST_F(ClientContext, ClientsAreCachedPerExactGuid) {
  AddProxy(u"{general}");
  AddProxy(u"{GENERAL}");
  auto cc = NewContext();
  CComPtr<IDispatch> a, b, c;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &a), S_OK);
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &b), S_OK);
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{GENERAL}"), &c), S_OK);
  EXPECT_EQ(a.p, b.p);
  EXPECT_NE(a.p, c.p);
  EXPECT_EQ(agent->proxyCalls, 2);
  // A refused proxy gives no object and is asked again next time.
  CComPtr<IDispatch> none;
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{missing}"), &none), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{missing}"), &none), S_OK);
  EXPECT_EQ(agent->proxyCalls, 4);
  // An empty page GUID gives no object without asking the agent.
  page->guid.clear();
  EXPECT_EQ(cc->get_Plugin(vltbase::MissingVariant(), &none), S_OK);
  EXPECT_FALSE(none);
  EXPECT_EQ(agent->proxyCalls, 4);
}

TEST_F(ClientContext, BusyAgentIsRetriedUntilItStarts) {
  struct Case {
    HRESULT busy;
  } cases[] = {{VLT_E_AGENT_BUSY}, {RPC_E_CALL_REJECTED}};
  for (auto& c : cases) {
    agent->started = false;
    agent->startCalls = 0;
    agent->startBusy = 3;
    agent->busyCode = c.busy;
    agent->proxyBusy = 2;
    agent->proxyCalls = 0;
    AddProxy(u"{general}");
    auto cc = NewContext();
    CComPtr<IDispatch> plugin;
    EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
    EXPECT_TRUE(plugin);
    EXPECT_EQ(agent->startCalls, 4);
    EXPECT_EQ(agent->proxyCalls, 3);
    CComQIPtr<IDisposable>(cc)->Dispose();
  }
}

TEST_F(ClientContext, AnAgentBusyForEverIsGivenUpWithAClearError) {
  vlt::win32::use_manual_clock();
  agent->startBusy = 1 << 30;
  agent->clockPerBusy = 1000;  // each answer takes a second
  auto cc = NewContext();
  CComPtr<IDispatch> plugin;
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), E_FAIL);
  EXPECT_FALSE(plugin);
  EXPECT_NE(atl::TakeErrorDescription().find(u"busy"), std::u16string::npos);
  int calls = agent->startCalls;
  EXPECT_GE(calls, 30);
  EXPECT_LE(calls, 31);
  vlt::win32::use_system_clock();

  // The attempt count bounds it too, when time stands still.
  int n = 0;
  HRESULT hr = vlt::client::RetryWhileBusy([&] { return ++n, VLT_E_AGENT_BUSY; }, {50, 1u << 30});
  EXPECT_EQ(hr, VLT_E_AGENT_BUSY);
  EXPECT_EQ(n, 50);
  EXPECT_NE(atl::TakeErrorDescription(), u"");
  n = 0;
  EXPECT_EQ(vlt::client::RetryWhileBusy([&] { return ++n == 3 ? S_FALSE : VLT_E_AGENT_BUSY; }, {50, 1u << 30}), S_FALSE);
  // A server inside a call of its own when its class object was asked for is busy as well.
  for (HRESULT busy : {RPC_E_CALL_REJECTED, RPC_E_SERVERCALL_RETRYLATER}) {
    n = 0;
    EXPECT_EQ(vlt::client::RetryWhileBusy([&] { return ++n == 3 ? S_OK : busy; }, {50, 1u << 30}), S_OK);
    EXPECT_EQ(n, 3);
  }
  EXPECT_EQ(vlt::client::RetryWhileBusy([&] { return E_ACCESSDENIED; }), E_ACCESSDENIED);
}

// An agent that is quitting when a page reaches it ends under the page: busy, then gone, at its
// start or at the attach. The page reaches the new agent instead; one that keeps ending is given
// up in bounded time with the text of why.
TEST_F(ClientContext, AnAgentEndingWhileItIsReachedIsReplacedByANewOne) {
  struct Case {
    const char* name;
    int busy;
    HRESULT gone;
    bool atAttach;
  } cases[] = {
      {"disconnected at its start", 2, RPC_E_DISCONNECTED, false},
      {"its process ended at its start", 0, RPC_S_SERVER_UNAVAILABLE_HR, false},
      {"disconnected at the attach", 0, RPC_E_DISCONNECTED, true},
      {"its process ended at the attach", 0, RPC_S_CALL_FAILED_DNE_HR, true},
  };
  for (auto& c : cases) {
    auto quitting = atl::make<FakeAgent>(), fresh = atl::make<FakeAgent>();
    quitting->startBusy = c.busy;
    (c.atAttach ? quitting->goneAtAttach : quitting->goneAtStart) = c.gone;
    factory->agent = quitting;
    factory->creations = 0;
    factory->later = {fresh};
    fresh->proxies[u"{general}"] = atl::make<Scripted>().p;
    auto cc = NewContext();
    CComPtr<IDispatch> plugin;
    EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK) << c.name;
    EXPECT_TRUE(plugin) << c.name;
    EXPECT_EQ(fresh->attachCount, 1) << c.name;
    EXPECT_EQ(quitting->attachCount, 0) << c.name;
    CComQIPtr<IDisposable>(cc)->Dispose();
  }
  // Every activation finds an agent that ends (each answer takes a second): given up within the
  // busy retry's time, saying so.
  vlt::win32::use_manual_clock();
  auto ending = atl::make<FakeAgent>();
  ending->goneAtStart = RPC_E_DISCONNECTED;
  ending->clockPerBusy = 1000;
  factory->agent = ending;
  factory->later.clear();
  auto cc = NewContext();
  CComPtr<IDispatch> plugin;
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), E_FAIL);
  EXPECT_NE(atl::TakeErrorDescription().find(u"ended while it was reached"), std::u16string::npos);
  EXPECT_GE(ending->startCalls, 30);
  EXPECT_LE(ending->startCalls, 31);
  vlt::win32::use_system_clock();
}

TEST_F(ClientContext, RestrictedPageReachesOnlyTheSafePluginAndAllowedServices) {
  page->restricted = true;
  for (auto g : {u"{safe}", u"{SAFE}", u"{00000000-0000-0000-0001-000000000002}",
                 u"{00000000-0000-0000-0001-000000000002}"})
    AddProxy(g);
  AddProxy(u"{general}");
  AddProxy(u"{00000000-0000-2001-0001-000000000001}");
  agent->language = atl::make<Scripted>().p;
  agent->event = static_cast<IVeskEvent*>(atl::make<FakeEvent>().p);
  agent->config = atl::make<Scripted>().p;
  auto cc = NewContext();

  for (auto g : {u"{safe}", u"{SAFE}", u"{00000000-0000-0000-0001-000000000002}"}) {
    CComPtr<IDispatch> p;
    EXPECT_EQ(cc->get_Plugin(CComVariant(g), &p), S_OK);
    EXPECT_TRUE(p) << vlt::to_utf8(g);
  }
  using Getter = HRESULT (IClientContext::*)(IDispatch**);
  for (Getter g : {&IClientContext::get_Options, &IClientContext::get_Config, &IClientContext::get_DataManager,
                   &IClientContext::get_RemoteObject, &IClientContext::get_General, &IClientContext::get_System,
                   &IClientContext::get_DataRead}) {
    CComPtr<IDispatch> p;
    EXPECT_EQ((cc.p->*g)(&p), S_OK);
    EXPECT_FALSE(p);
  }
  int before = agent->proxyCalls;
  for (auto g : {u"{general}", u"{safe}x", u"{safe} ", u"vlt://{safe}/"}) {
    CComPtr<IDispatch> p;
    EXPECT_EQ(cc->get_Plugin(CComVariant(g), &p), S_OK);
    EXPECT_FALSE(p) << vlt::to_utf8(g);
  }
  EXPECT_EQ(agent->proxyCalls, before);  // refused before the agent is asked

  CComPtr<IDispatch> lang, ev;
  EXPECT_EQ(cc->get_Language(&lang), S_OK);
  EXPECT_EQ(lang.p, agent->language.p);
  ASSERT_EQ(cc->get_Event(&ev), S_OK);
  ASSERT_TRUE(ev);
  EXPECT_NE(ev.p, agent->event.p);
  CComQIPtr<IVeskEventProxy> proxy(ev);
  ASSERT_TRUE(proxy);
  LONG cookie = 0;
  EXPECT_EQ(proxy->DelayMethod(nullptr, vltbase::MissingVariant(), &cookie), S_OK);
  EXPECT_EQ(proxy->DeleteSubscription(cookie + 1), S_OK);  // not this page's
  EXPECT_EQ(proxy->AbortDelayMethod(cookie), S_OK);
  EXPECT_EQ(proxy->AbortDelayMethod(cookie), S_OK);  // only once
  auto* fake = static_cast<FakeEvent*>(static_cast<IVeskEvent*>(agent->event.p));
  EXPECT_EQ(fake->deleted, std::vector<LONG>{cookie});
}

TEST_F(ClientContext, ServicesAreCachedAndTheUnrestrictedPageGetsTheEventBusItself) {
  agent->event = static_cast<IVeskEvent*>(atl::make<FakeEvent>().p);
  agent->config = atl::make<Scripted>().p;
  auto options = AddProxy(u"{00000000-0000-2001-0001-000000000001}");
  auto cc = NewContext();
  CComPtr<IDispatch> ev, cfg1, cfg2, dm1, dm2, opt, opt2;
  EXPECT_EQ(cc->get_Event(&ev), S_OK);
  EXPECT_EQ(ev.p, agent->event.p);
  EXPECT_EQ(cc->get_Config(&cfg1), S_OK);
  agent->config = atl::make<Scripted>().p;
  EXPECT_EQ(cc->get_Config(&cfg2), S_OK);
  EXPECT_EQ(cfg1.p, cfg2.p);
  EXPECT_EQ(cc->get_DataManager(&dm1), S_OK);  // none: cached as none
  EXPECT_FALSE(dm1);
  EXPECT_EQ(cc->get_Options(&opt), S_OK);
  CComPtr<IDispatch> viaPlugin;
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{00000000-0000-2001-0001-000000000001}"), &viaPlugin), S_OK);
  EXPECT_EQ(opt.p, viaPlugin.p);
  CComBSTR path;
  EXPECT_EQ(cc->GetGuidPath(CComBSTR(u"{x}"), &path), S_OK);
  EXPECT_EQ(std::u16string(vlt::view(path)), u"/plugins/{x}");
}

TEST_F(ClientContext, DisposeDetachesOnceAndReleasesClients) {
  auto proxy = AddProxy(u"{general}");
  proxy->On(u"m", [](WORD, const Args&, VARIANT*) { return S_OK; });
  {
    auto cc = NewContext();
    CComQIPtr<IDisposable>(cc)->Dispose();  // never connected: no agent call
    EXPECT_EQ(agent->startCalls, 0);
    EXPECT_TRUE(agent->detached.empty());
  }
  auto cc = NewContext();
  CComPtr<IDispatch> plugin;
  ASSERT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &plugin), S_OK);
  LONG cookie = agent->nextCookie - 1;
  CComQIPtr<IDisposable>(cc)->Dispose();
  EXPECT_EQ(agent->detached, std::vector<LONG>{cookie});
  EXPECT_EQ(CallM(plugin, u"m", {}), E_FAIL);  // uninitialised
  cc.Release();
  EXPECT_EQ(agent->detached.size(), 1u);  // the final release disposes, but nothing is left
  // A second Initialize is refused.
  CComPtr<IDispatch> d;
  ASSERT_EQ(vlt::client::CreateClientContext(&d), S_OK);
  EXPECT_EQ(vlt::client::InitializeClientContext(d, page, nullptr, nullptr), S_OK);
  EXPECT_EQ(vlt::client::InitializeClientContext(d, page, nullptr, nullptr), E_FAIL);
}

TEST_F(ClientContext, InsideTheAgentProgramWithoutClientsNothingConnects) {
  vlt::client::OverrideRunningInAgent(true);
  AddProxy(u"{general}");
  auto cc = NewContext();
  CComPtr<IDispatch> p;
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &p), E_FAIL);
  EXPECT_EQ(agent->startCalls, 0);
  agent->attachCount = 1;  // an outside client is attached
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &p), S_OK);
  EXPECT_TRUE(p);
}

// Inside the agent its own class object answers busy only once it quits, which no retry outlives:
// the worker asking is answered at once, so that it can end with the agent.
TEST_F(ClientContext, InsideTheAgentProgramAQuittingAgentIsGivenUpAtOnce) {
  vlt::client::OverrideRunningInAgent(true);
  AddProxy(u"{general}");
  agent->attachCount = 1;
  factory->answer = VLT_E_AGENT_BUSY;
  auto cc = NewContext();
  CComPtr<IDispatch> p;
  EXPECT_EQ(cc->get_Plugin(CComVariant(u"{general}"), &p), E_FAIL);
  EXPECT_FALSE(p);
  EXPECT_EQ(factory->creations, 1);
  EXPECT_EQ(agent->startCalls, 0);
}

TEST(ClientNames, AgentProgramIsKnownByItsFileName) {
  struct Case {
    const char16_t* path;
    bool agent;
  } cases[] = {
      {u"/opt/veltrane/VeltraneAgent", true},
      {u"C:\\Program Files\\Veltrane\\veltraneagent.exe", true},
      {u"VELTRANEAGENT", true},
      {u"/home/u/veltraneagent.exe.d/evil", false},
      {u"/tmp/notveltraneagent.exe", false},
      {u"/opt/veltrane/Veltrane", false},
      {u"", false},
  };
  for (auto& c : cases) EXPECT_EQ(vlt::client::IsAgentProgramPath(c.path), c.agent) << vlt::to_utf8(c.path);
}

}  // namespace
