// The client context: a page's door to the agent and, through it, to the plug-ins.
#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>
#include <unordered_map>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "client.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "VltBase.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace vlt::client {

namespace {
}  // namespace

bool IsSafePluginGuid(std::u16string_view guid) {
  return vlt::iequals(guid, u"{safe}") || vlt::iequals(guid, kSafePluginGuid);
}

namespace {

// Handed to the agent at attach time: it tells the agent which process the client lives in.
class CClientContextAgentRef final
    : public atl::Object<CClientContextAgentRef, atl::IDispatchImpl<IClientContextAgentRef>> {
 public:
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return atl::guard([&]() -> HRESULT {
      if (!names || !ids) return E_POINTER;
      HRESULT hr = S_OK;
      for (UINT i = 0; i < count; ++i) {
        std::u16string_view n = names[i] ? vlt::view(names[i]) : std::u16string_view();
        if (vlt::iequals(n, u"ProcessId") || vlt::iequals(n, u"get_ProcessId")) ids[i] = 1;
        else if (vlt::iequals(n, u"pnProcessId")) ids[i] = 0;
        else ids[i] = DISPID_UNKNOWN, hr = DISP_E_UNKNOWNNAME;
      }
      return hr;
    });
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    return atl::guard([&]() -> HRESULT {
      if (!params) return DISP_E_BADVARTYPE;
      if (params->cArgs > 1) return DISP_E_BADPARAMCOUNT;
      if (id != 1) return DISP_E_MEMBERNOTFOUND;
      if (params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
      if (result) {
        VariantClear(result);
        V_VT(result) = VT_I4;
        V_I4(result) = static_cast<LONG>(GetCurrentProcessId());
      }
      return S_OK;
    });
  }
  HRESULT get_ProcessId(LONG* out) override {
    return atl::guard([&]() -> HRESULT {
      if (!out) return E_POINTER;
      *out = static_cast<LONG>(GetCurrentProcessId());
      return S_OK;
    });
  }
};

class CClientContext final
    : public atl::Object<CClientContext, atl::IDispatchImpl<IClientContext>, IDisposable, IProvideClassInfo,
                         ISupportErrorInfo> {
 public:
  static constexpr IID native_iid = "C1A7E0B3-5F24-4D8A-9E61-0B7D2C3F4A58"_guid;
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid == native_iid) return *ppv = this, AddRef(), S_OK;
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  void FinalRelease() { DisposeCore(); }

  HRESULT Initialize(IClientPage* page, IAgent* agent, BSTR sessionId) {
    if (initialized_) return E_FAIL;
    initialized_ = true;
    page_ = page;
    sessionId_ = vlt::bstr_text(sessionId);
    if (agent) {
      agent_ = agent;
      attachCookie_ = 0;
      FetchSessionId();
    }
    return S_OK;
  }

  // IDispatch: the generated table.
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override {
    return atl::guard([&]() -> HRESULT {
      return riid == IClientContext::iid ? S_OK : S_FALSE;
    });
  }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_ClientContext, out); }
  HRESULT Dispose() override {
    return atl::guard([&]() -> HRESULT {
      DisposeCore();
      return S_OK;
    });
  }

  HRESULT get_GUID(BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = SysAllocString(PageGuid().c_str());
      return S_OK;
    });
  }
  HRESULT get_Plugin(VARIANT varGuid, IDispatch** result) override {
    return atl::guard([&]() -> HRESULT { return GetPluginObject(varGuid, true, result); });
  }
  HRESULT get_PluginTry(VARIANT varGuid, IDispatch** result) override {
    return atl::guard([&]() -> HRESULT {
      return GetPluginObject(varGuid, false, result);
    });
  }
  HRESULT get_Options(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT { return PluginService(u"options", u"{00000000-0000-2001-0001-000000000001}", r); });
  }
  HRESULT get_DataRead(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT { return PluginService(u"dataRead", u"{00000000-0000-1000-0001-000000000001}", r); });
  }
  HRESULT get_General(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT { return PluginService(u"general", u"{00000000-0000-0000-0001-000000000001}", r); });
  }
  HRESULT get_System(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT { return PluginService(u"system", u"{00000000-0000-0000-0001-000000000000}", r); });
  }
  HRESULT get_Config(IDispatch** r) override { return atl::guard([&] { return AgentService(u"config", true, r, &IAgent::get_Config); }); }
  HRESULT get_DataManager(IDispatch** r) override { return atl::guard([&] { return AgentService(u"datamanager", true, r, &IAgent::get_DataManager); }); }
  HRESULT get_RemoteObject(IDispatch** r) override { return atl::guard([&] { return AgentService(u"remoteobject", true, r, &IAgent::get_RemoteObject); }); }
  HRESULT get_Language(IDispatch** r) override { return atl::guard([&] { return AgentService(u"language", false, r, &IAgent::get_Language); }); }
  HRESULT get_Event(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT {
      bool restricted = Restricted();
      return AgentService(u"event", false, r, [restricted](IAgent* a, IDispatch** o) {
        CComPtr<IDispatch> ev;
        HRESULT hr = a->get_Event(&ev);
        if (FAILED(hr) || !restricted || !ev) {
          *o = ev.Detach();
          return hr;
        }
        // A restricted page may only schedule and cancel delayed methods.
        return CreateEventProxy(ev, o);
      });
    });
  }
  HRESULT GetGuidPath(BSTR guid, BSTR* result) override {
    return atl::guard([&] { return AgentText(guid, result, &IAgent::GetGuidPath); });
  }
  HRESULT GetNameGuid(BSTR name, BSTR* result) override {
    return atl::guard([&] { return AgentText(name, result, &IAgent::GetNameGuid); });
  }
  HRESULT get_ProfileManager(IDispatch** result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      if (!profileManager_) {
        if (FAILED(CreateProfileManager(page_, &profileManager_)) || !profileManager_) return E_FAIL;
      }
      return profileManager_.CopyTo(result);
    });
  }
  HRESULT get_SessionChanged(VARIANT_BOOL* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      bool changed = true;
      if (agent_) {
        CComBSTR current;
        if (SUCCEEDED(agent_->get_SessionId(&current)) && vlt::bstr_text(current) == sessionId_) changed = false;
      }
      *result = changed ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    });
  }

 private:
  bool Restricted() const {
    VARIANT_BOOL r = VARIANT_FALSE;
    if (page_ && SUCCEEDED(page_->IsRestricted(&r))) return r != VARIANT_FALSE;
    return false;
  }
  std::u16string PageGuid() const {
    CComBSTR g;
    if (page_) page_->GetGuid(&g);
    return vlt::bstr_text(g);
  }

  void FetchSessionId() {
    if (!sessionId_.empty() || !agent_) return;
    CComBSTR id;
    agent_->get_SessionId(&id);
    sessionId_ = vlt::bstr_text(id);
  }

  HRESULT NoAgent() const {
    std::u16string text = u"The agent cannot be reached";
    if (!connectError_.empty()) text += u": " + connectError_;
    return atl::SetErrorInfoText(E_FAIL, text);
  }

  IAgent* GetAgent() {
    if (agent_) return agent_;
    CComPtr<IDispatch> ref = atl::make<CClientContextAgentRef>();
    if (!ref) return nullptr;
    CComVariant client(ref.p);
    CComBSTR logo;
    if (page_) page_->GetLogo(&logo);
    if (logo.Length() == 0 && page_) {
      logo.Empty();
      page_->GetUrl(&logo);
    }
    CComVariant logoValue(logo.m_str ? logo.m_str : u"");
    CComVariant pid(static_cast<LONG>(GetCurrentProcessId()));
    CComPtr<IAgent> agent;
    LONG cookie = 0;
    // An agent that ends between its start and the attach (it was quitting) is replaced by a new
    // one; ConnectAgent bounds how long that may take.
    for (int attempt = 0;; ++attempt) {
      agent.Release();
      connectError_.clear();
      if (FAILED(ConnectAgent(&agent)) || !agent) {
        connectError_ = atl::TakeErrorDescription();
        return nullptr;
      }
      HRESULT hr = agent->Attach(client, logoValue, pid, &cookie);
      if (SUCCEEDED(hr)) break;
      // Busy: it began to quit after it was reached; the next activation reaches a live one.
      if (!(vltbase::IsAgentGone(hr) || hr == VLT_E_AGENT_BUSY) || attempt >= 4) {
        connectError_ = u"the agent refused the client";
        return nullptr;
      }
    }
    agent_ = agent;
    attachCookie_ = cookie;
    FetchSessionId();
    return agent_;
  }

  HRESULT GetPluginObject(const VARIANT& varGuid, bool strict, IDispatch** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::u16string guid = V_VT(&varGuid) == VT_BSTR ? vlt::bstr_text(V_BSTR(&varGuid)) : PageGuid();
    if (guid.empty()) return S_OK;
    auto it = pluginClients_.find(guid);
    if (it != pluginClients_.end()) return it->second.CopyTo(result);
    CComPtr<IDispatch> client;
    HRESULT hr = MakePluginClient(guid, strict, client);
    if (FAILED(hr)) return hr;
    if (!client) return S_OK;
    pluginClients_[guid] = client;
    *result = client.Detach();
    return S_OK;
  }

  HRESULT MakePluginClient(const std::u16string& guid, bool strict, CComPtr<IDispatch>& out) {
    if (Restricted() && !IsSafePluginGuid(guid)) return S_OK;
    IAgent* agent = GetAgent();
    if (!agent) return NoAgent();
    CComBSTR g(guid.c_str());
    CComPtr<IDispatch> proxy;
    HRESULT hr = RetryWhileBusy([&] {
      proxy.Release();
      return strict ? agent->get_PluginProxy(g, &proxy) : agent->get_PluginProxyTry(g, &proxy);
    });
    if (vltbase::IsAgentGone(hr)) return vltbase::ReportAgentGone(hr);
    if (FAILED(hr) || !proxy) return S_OK;  // refused: no object, and nothing cached
    CComBSTR session(sessionId_.c_str());
    return CreatePluginClient(session, proxy, page_, &out);
  }

  HRESULT PluginService(const char16_t* key, const char16_t* guid, IDispatch** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (Restricted()) return S_OK;
    auto it = services_.find(key);
    if (it != services_.end()) return it->second ? it->second.CopyTo(result) : S_OK;
    CComVariant g(guid);
    CComPtr<IDispatch> obj;
    HRESULT hr = GetPluginObject(g, true, &obj);
    if (FAILED(hr)) return hr;
    services_[key] = obj;
    *result = obj.Detach();
    return S_OK;
  }

  // The agent's text for `in`, asked again while it is busy.
  template <class Ask>
  HRESULT AgentText(BSTR in, BSTR* result, Ask ask) {
    if (!result) return E_POINTER;
    *result = nullptr;
    IAgent* agent = GetAgent();
    if (!agent) return NoAgent();
    return vltbase::ReportAgentGone(RetryWhileBusy([&] {
      SysFreeString(*result);
      *result = nullptr;
      return std::invoke(ask, agent, in, result);
    }));
  }

  template <class Get>
  HRESULT AgentService(const char16_t* key, bool refused, IDispatch** result, Get get) {
    if (!result) return E_POINTER;
    *result = nullptr;
    if (refused && Restricted()) return S_OK;
    auto it = services_.find(key);
    if (it != services_.end()) return it->second ? it->second.CopyTo(result) : S_OK;
    IAgent* agent = GetAgent();
    if (!agent) return NoAgent();
    CComPtr<IDispatch> obj;
    HRESULT hr = std::invoke(get, agent, &obj);
    if (FAILED(hr)) return vltbase::ReportAgentGone(hr);
    services_[key] = obj;
    *result = obj.Detach();
    return S_OK;
  }

  void DisposeCore() {
    if (profileManager_) {
      DisposeProfileManager(profileManager_);
      profileManager_.Release();
    }
    auto clients = std::move(pluginClients_);
    pluginClients_.clear();
    for (auto& [k, c] : clients) UninitializePluginClient(c);
    clients.clear();
    auto services = std::move(services_);
    services_.clear();
    services.clear();
    if (attachCookie_ != 0) {
      if (agent_) agent_->Detach(attachCookie_);
      attachCookie_ = 0;
    }
    agent_.Release();
  }

  CComPtr<IAgent> agent_;
  std::u16string sessionId_;
  LONG attachCookie_ = 0;
  std::unordered_map<std::u16string, CComPtr<IDispatch>> pluginClients_;
  std::unordered_map<std::u16string, CComPtr<IDispatch>> services_;
  bool initialized_ = false;
  CComPtr<IDispatch> profileManager_;
  IClientPage* page_ = nullptr;
  std::u16string connectError_;
};

}  // namespace

HRESULT CreateClientContext(IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CClientContext> cc;
  HRESULT hr = atl::CreateInstance(cc);
  if (FAILED(hr)) return hr;
  *out = static_cast<IClientContext*>(cc.Detach());
  return S_OK;
}

HRESULT InitializeClientContext(IDispatch* context, IClientPage* page, IAgent* agent, BSTR sessionId) {
  if (!context) return E_POINTER;
  CClientContext* cc = nullptr;
  if (FAILED(context->QueryInterface(CClientContext::native_iid, reinterpret_cast<void**>(&cc))) || !cc)
    return E_INVALIDARG;
  HRESULT hr = cc->Initialize(page, agent, sessionId);
  cc->Release();
  return hr;
}

}  // namespace vlt::client

VLT_OBJECT_ENTRY_AUTO(ClientContext, vlt::client::CClientContext)
