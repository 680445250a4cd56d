// The agent as the client side reaches it (a local server): started on request, attaching
// clients under their logo, handing out plug-in proxies by GUID.
#pragma once

#include "fixture.h"

namespace bg_test {

class FakeAgent : public atl::Object<FakeAgent, atl::IDispatchImpl<IAgent>> {
 public:
  bool started = false;
  int startCalls = 0;
  std::vector<std::u16string> attachLogos;
  std::map<std::u16string, CComPtr<IDispatch>> proxies;

  HRESULT Start() override {
    ++startCalls;
    started = true;
    return S_OK;
  }
  HRESULT Attach(VARIANT, VARIANT logo, VARIANT, LONG* cookie) override {
    if (!started) return E_FAIL;
    attachLogos.push_back(Text(logo));
    *cookie = static_cast<LONG>(attachLogos.size());
    return S_OK;
  }
  std::vector<LONG> detached;
  HRESULT Detach(LONG cookie) override { return detached.push_back(cookie), S_OK; }
  HRESULT DetachOnly(LONG cookie) override { return Detach(cookie); }
  HRESULT get_AttachCount(LONG* n) override { return *n = static_cast<LONG>(attachLogos.size()), S_OK; }
  HRESULT get_PluginProxy(BSTR guid, IDispatch** out) override { return Proxy(guid, out); }
  HRESULT get_PluginProxyTry(BSTR guid, IDispatch** out) override { return Proxy(guid, out); }
  HRESULT get_SessionId(BSTR* out) override { return *out = SysAllocString(u"S-1"), S_OK; }
  HRESULT get_Config(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_Language(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_Event(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_DataManager(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT get_RemoteObject(IDispatch** o) override { return *o = nullptr, S_OK; }
  HRESULT GetGuidPath(BSTR, BSTR* out) override { return *out = SysAllocString(u""), S_OK; }
  HRESULT GetNameGuid(BSTR, BSTR* out) override { return *out = SysAllocString(u""), S_OK; }
  HRESULT Quit(VARIANT, LONG* n) override { return *n = static_cast<LONG>(attachLogos.size()), S_OK; }

 private:
  HRESULT Proxy(BSTR guid, IDispatch** out) {
    *out = nullptr;
    if (!started) return S_FALSE;
    auto it = proxies.find(std::u16string(vlt::view(guid)));
    if (it == proxies.end()) return E_INVALIDARG;
    return it->second.CopyTo(out);
  }
};

class AgentFactory : public atl::Object<AgentFactory, IClassFactory> {
 public:
  CComPtr<FakeAgent> agent;
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override { return agent->QueryInterface(riid, ppv); }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Registers the agent double as the session's local server while it lives.
class AgentRegistration {
 public:
  CComPtr<FakeAgent> agent = atl::make<FakeAgent>();
  AgentRegistration() {
    auto f = atl::make<AgentFactory>();
    f->agent = agent;
    EXPECT_EQ(CoRegisterClassObject(CLSID_Agent, static_cast<IClassFactory*>(f.p), CLSCTX_LOCAL_SERVER,
                                    REGCLS_MULTIPLEUSE, &cookie_),
              S_OK);
  }
  ~AgentRegistration() { CoRevokeClassObject(cookie_); }

 private:
  DWORD cookie_ = 0;
};

}  // namespace bg_test
