// Test doubles of what the client side talks to: the agent (registered as the local server's
// class object), plug-in proxies, the browser, the page and its document.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "client.h"
#include "com/api.h"
#include "com/strings.h"
#include "testsupport/scripted.h"
#include "win32/clock.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "VltBase.h"

namespace client_test {

using vlt::test::Args;
using vlt::test::Handler;
using vlt::test::Returns;
using vlt::test::Scripted;
using vlt::test::Text;

class FakeEvent : public atl::Object<FakeEvent, atl::IDispatchImpl<IVeskEvent>> {
 public:
  LONG next = 100;
  std::vector<LONG> deleted;
  HRESULT DelayMethod(IDispatch*, VARIANT, LONG* cookie) override { return *cookie = next++, S_OK; }
  HRESULT DeleteSubscription(LONG c) override { return deleted.push_back(c), S_OK; }
};

// The agent as Part of the agent program answers: busy while starting, proxies by GUID.
class FakeAgent : public atl::Object<FakeAgent, atl::IDispatchImpl<IAgent>> {
 public:
  int startBusy = 0;             // busy answers before Start succeeds
  // An agent that ends while it is reached: what Start (after its busy answers, moving the
  // manual clock on as they do) and Attach answer.
  HRESULT goneAtStart = S_OK, goneAtAttach = S_OK;
  HRESULT busyCode = vlt::client::E_AGENT_BUSY;
  std::uint64_t clockPerBusy = 0;  // manual clock moved on by each busy answer
  int startCalls = 0, proxyCalls = 0, proxyBusy = 0;
  bool started = false;
  std::u16string sessionId = u"S-1";
  LONG attachCount = 0, nextCookie = 7;
  std::vector<LONG> detached;
  std::vector<std::u16string> attachLogos;
  CComPtr<IDispatch> lastClient;
  std::map<std::u16string, CComPtr<IDispatch>> proxies;
  CComPtr<IDispatch> event, language, config, remote, dataManager;

  HRESULT Start() override {
    ++startCalls;
    if (startBusy > 0) {
      --startBusy;
      if (clockPerBusy) vlt::win32::advance_clock(clockPerBusy);
      return busyCode;
    }
    if (FAILED(goneAtStart)) {
      if (clockPerBusy) vlt::win32::advance_clock(clockPerBusy);
      return goneAtStart;
    }
    started = true;
    return S_OK;
  }
  HRESULT Attach(VARIANT client, VARIANT logo, VARIANT pid, LONG* cookie) override {
    if (FAILED(goneAtAttach)) return goneAtAttach;
    if (!started) return E_FAIL;
    VARIANT* c = V_VT(&client) == (VT_BYREF | VT_VARIANT) ? V_VARIANTREF(&client) : &client;
    if ((V_VT(c) != VT_DISPATCH && V_VT(c) != VT_UNKNOWN) || !V_UNKNOWN(c)) return E_INVALIDARG;
    if (vltbase::VariantToLong(pid, 0) == 0) return E_INVALIDARG;
    attachLogos.push_back(Text(logo));
    lastClient.Release();
    V_UNKNOWN(c)->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&lastClient));
    ++attachCount;
    *cookie = nextCookie++;
    return S_OK;
  }
  HRESULT Detach(LONG cookie) override {
    detached.push_back(cookie);
    --attachCount;
    return S_OK;
  }
  HRESULT DetachOnly(LONG cookie) override { return Detach(cookie); }
  HRESULT get_AttachCount(LONG* n) override { return *n = attachCount, S_OK; }
  HRESULT get_PluginProxy(BSTR guid, IDispatch** out) override { return Proxy(guid, out); }
  HRESULT get_PluginProxyTry(BSTR guid, IDispatch** out) override { return Proxy(guid, out); }
  HRESULT get_SessionId(BSTR* out) override {
    *out = nullptr;
    if (!started) return S_FALSE;
    *out = SysAllocString(sessionId.c_str());
    return S_OK;
  }
  HRESULT get_Config(IDispatch** o) override { return Give(config, o); }
  HRESULT get_Language(IDispatch** o) override { return Give(language, o); }
  HRESULT get_Event(IDispatch** o) override { return Give(event, o); }
  HRESULT get_DataManager(IDispatch** o) override { return Give(dataManager, o); }
  HRESULT get_RemoteObject(IDispatch** o) override { return Give(remote, o); }
  HRESULT GetGuidPath(BSTR guid, BSTR* out) override {
    *out = SysAllocString((u"/plugins/" + std::u16string(vlt::view(guid))).c_str());
    return S_OK;
  }
  HRESULT GetNameGuid(BSTR, BSTR* out) override { return *out = SysAllocString(u"{g}"), S_OK; }
  HRESULT Quit(VARIANT, LONG* n) override { return *n = attachCount, S_OK; }

 private:
  HRESULT Give(IDispatch* p, IDispatch** o) {
    *o = nullptr;
    if (!started) return E_FAIL;
    if (p) (*o = p)->AddRef();
    return S_OK;
  }
  HRESULT Proxy(BSTR guid, IDispatch** out) {
    *out = nullptr;
    ++proxyCalls;
    if (proxyBusy > 0) return --proxyBusy, vlt::client::E_AGENT_BUSY;
    if (!started) return S_FALSE;
    auto it = proxies.find(std::u16string(vlt::view(guid)));
    if (it == proxies.end()) return E_INVALIDARG;
    return it->second.CopyTo(out);
  }
};

class AgentFactory : public atl::Object<AgentFactory, IClassFactory> {
 public:
  CComPtr<FakeAgent> agent;
  std::vector<CComPtr<FakeAgent>> later;  // handed out in turn by the activations after the next
  int creations = 0;
  std::function<void()> onCreate;
  HRESULT answer = S_OK;  // a failure here is every activation's answer (a quitting agent's busy)
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    if (onCreate) onCreate();
    if (FAILED(answer)) return ++creations, answer;
    if (creations++ > 0 && !later.empty()) {
      agent = later.front();
      later.erase(later.begin());
    }
    return agent->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class FakePage : public atl::Object<FakePage, IClientPage> {
 public:
  std::u16string guid = u"{general}", logo, url = u"vlt://{general}/view.htm";
  bool restricted = false;
  CComPtr<IDispatch> document, browser, context, window;
  std::map<std::u16string, CComPtr<IDispatch>> objects;
  std::vector<std::pair<std::u16string, bool>> created;

  HRESULT GetGuid(BSTR* g) override { return *g = SysAllocString(guid.c_str()), S_OK; }
  HRESULT GetLogo(BSTR* l) override { return *l = SysAllocString(logo.c_str()), S_OK; }
  HRESULT GetUrl(BSTR* u) override { return *u = SysAllocString(url.c_str()), S_OK; }
  HRESULT IsRestricted(VARIANT_BOOL* r) override { return *r = restricted ? VARIANT_TRUE : VARIANT_FALSE, S_OK; }
  HRESULT GetDocument(IDispatch** d) override { return document.CopyTo(d); }
  HRESULT GetTopLevelBrowser(IDispatch** b) override { return browser.CopyTo(b); }
  HRESULT GetClientContext(IDispatch** c) override { return context.CopyTo(c); }
  HRESULT GetWindow(IDispatch** w) override { return window.CopyTo(w); }
  HRESULT CreateObject(BSTR progId, VARIANT_BOOL ifRestricted, IDispatch** o) override {
    std::u16string p(vlt::view(progId));
    created.emplace_back(p, ifRestricted != 0);
    auto it = objects.find(p);
    if (it == objects.end()) return REGDB_E_CLASSNOTREG;
    return it->second.CopyTo(o);
  }
};

// The agent registered for this apartment, reached as the local server it stands for.
class AgentFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    agent = atl::make<FakeAgent>();
    factory = atl::make<AgentFactory>();
    factory->agent = agent;
    ASSERT_EQ(CoRegisterClassObject(CLSID_Agent, static_cast<IClassFactory*>(factory.p), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
    page = atl::make<FakePage>();
    vlt::client::OverrideRunningInAgent(false);
  }
  void TearDown() override {
    vlt::client::OverrideRunningInAgent(std::nullopt);
    CoRevokeClassObject(cookie_);
    page.Release();
    factory.Release();
    agent.Release();
    CoUninitialize();
  }
  CComPtr<IClientContext> NewContext(const char16_t* session = u"") {
    CComPtr<IDispatch> d;
    EXPECT_EQ(vlt::client::CreateClientContext(&d), S_OK);
    CComBSTR s(session);
    EXPECT_EQ(vlt::client::InitializeClientContext(d, page, nullptr, s), S_OK);
    CComQIPtr<IClientContext> cc(d);
    return cc;
  }
  // A proxy that records calls and answers each with the next of `answers` (then S_OK).
  CComPtr<Scripted> AddProxy(const std::u16string& guid) {
    auto p = atl::make<Scripted>();
    agent->proxies[guid] = p.p;
    return p;
  }

  CComPtr<FakeAgent> agent;
  CComPtr<AgentFactory> factory;
  CComPtr<FakePage> page;
  DWORD cookie_ = 0;
};

}  // namespace client_test
