// The agent double every test of the client side shares: the agent program's object as a client
// reaches it (a local server), and its registration as the session's local server.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "VltBase.h"
#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/api.h"
#include "com/strings.h"
#include "testsupport/scripted.h"
#include "vltbase/agent.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"

namespace vlt::test {

// The agent as a client reaches it: busy while starting, attaching clients under their logo,
// handing out plug-in proxies by GUID.
class FakeAgent : public atl::Object<FakeAgent, atl::IDispatchImpl<IAgent>> {
 public:
  int startBusy = 0;             // busy answers before Start succeeds
  // An agent that ends while it is reached: what Start (after its busy answers, moving the
  // manual clock on as they do) and Attach answer.
  HRESULT goneAtStart = S_OK, goneAtAttach = S_OK;
  HRESULT busyCode = VLT_E_AGENT_BUSY;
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
    if (proxyBusy > 0) return --proxyBusy, VLT_E_AGENT_BUSY;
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

// Registers an agent double as the session's local server while it lives.
class AgentRegistration {
 public:
  CComPtr<FakeAgent> agent = atl::make<FakeAgent>();
  CComPtr<AgentFactory> factory = atl::make<AgentFactory>();
  AgentRegistration() {
    factory->agent = agent;
    EXPECT_EQ(CoRegisterClassObject(CLSID_Agent, static_cast<IClassFactory*>(factory.p), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  ~AgentRegistration() { CoRevokeClassObject(cookie_); }
  AgentRegistration(const AgentRegistration&) = delete;
  AgentRegistration& operator=(const AgentRegistration&) = delete;

 private:
  DWORD cookie_ = 0;
};

}  // namespace vlt::test
