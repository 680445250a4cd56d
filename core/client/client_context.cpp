// The client context: a page's door to the agent and, through it, to the plug-ins.
#include <algorithm>
#include <atomic>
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
std::atomic<int> g_inAgentOverride{-1};  // -1: ask the program's path

constexpr CLSID kAgentClsid = "92976EB9-84C8-4C81-9600-224433DF9CB6"_guid;

std::u16string Str(const BSTR b) { return b ? std::u16string(vlt::bstr_view(b)) : std::u16string(); }
}  // namespace

HRESULT RetryWhileBusy(const std::function<HRESULT()>& fn, const BusyRetryLimits& limits) {
  const std::uint64_t start = vlt::win32::clock_now();
  for (unsigned attempt = 1;; ++attempt) {
    HRESULT hr = fn();
    if (hr != E_AGENT_BUSY && hr != RPC_E_CALL_REJECTED) return hr;
    if (attempt >= limits.attempts || vlt::win32::clock_now() - start >= limits.milliseconds)
      return atl::SetErrorInfoText(hr, u"The agent stayed busy; try again later");
    Sleep(0);
  }
}

HRESULT StartAgentWithRetry(IAgent* agent) {
  if (!agent) return E_POINTER;
  return RetryWhileBusy([&] { return agent->Start(); });
}

bool IsAgentProgramPath(std::u16string_view path) {
  auto slash = path.find_last_of(u"/\\");
  std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  if (name.size() > 4 && vlt::iequals(name.substr(name.size() - 4), u".exe")) name.remove_suffix(4);
  return vlt::iequals(name, u"VeltraneAgent");
}

void OverrideRunningInAgent(std::optional<bool> inAgent) { g_inAgentOverride = inAgent ? (*inAgent ? 1 : 0) : -1; }

bool IsRunningInAgent() {
  int forced = g_inAgentOverride;
  if (forced >= 0) return forced == 1;
  OLECHAR path[4096] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return n > 0 && IsAgentProgramPath(std::u16string_view(path, n));
}

bool IsSafePluginGuid(std::u16string_view guid) {
  return vlt::iequals(guid, u"{safe}") || vlt::iequals(guid, kSafePluginGuid);
}

namespace {

// The agent reached late-bound: across processes only its dispatch face travels, so its members
// are called by name.
class CAgentByName final : public atl::Object<CAgentByName, atl::IDispatchImpl<IAgent>> {
 public:
  void Bind(IDispatch* d) { d_ = d; }
  HRESULT Start() override {
    return atl::guard([&]() -> HRESULT { return Call(u"Start", {}, nullptr); });
  }
  HRESULT Attach(VARIANT client, VARIANT logo, VARIANT pid, LONG* cookie) override {
    return atl::guard([&]() -> HRESULT {
      if (!cookie) return E_POINTER;
      CComVariant r;
      HRESULT hr = Call(u"Attach", {client, logo, pid}, &r);
      *cookie = SUCCEEDED(hr) ? vltbase::VariantToLong(r) : 0;
      return hr;
    });
  }
  HRESULT Detach(LONG cookie) override {
    return atl::guard([&]() -> HRESULT { return Call(u"Detach", {CComVariant(cookie)}, nullptr); });
  }
  HRESULT DetachOnly(LONG cookie) override {
    return atl::guard([&]() -> HRESULT { return Call(u"DetachOnly", {CComVariant(cookie)}, nullptr); });
  }
  HRESULT get_AttachCount(LONG* n) override {
    return atl::guard([&]() -> HRESULT {
      if (!n) return E_POINTER;
      CComVariant r;
      HRESULT hr = Get(u"AttachCount", {}, &r);
      *n = SUCCEEDED(hr) ? vltbase::VariantToLong(r) : 0;
      return hr;
    });
  }
  HRESULT get_PluginProxy(BSTR guid, IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"PluginProxy", guid, o); });
  }
  HRESULT get_PluginProxyTry(BSTR guid, IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"PluginProxyTry", guid, o); });
  }
  HRESULT get_SessionId(BSTR* o) override {
    return atl::guard([&]() -> HRESULT { return Text(u"SessionId", kInvokeGetKind, nullptr, o); });
  }
  HRESULT get_Config(IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"Config", nullptr, o); });
  }
  HRESULT get_Language(IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"Language", nullptr, o); });
  }
  HRESULT get_Event(IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"Event", nullptr, o); });
  }
  HRESULT get_DataManager(IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"DataManager", nullptr, o); });
  }
  HRESULT get_RemoteObject(IDispatch** o) override {
    return atl::guard([&]() -> HRESULT { return Object(u"RemoteObject", nullptr, o); });
  }
  HRESULT GetGuidPath(BSTR guid, BSTR* o) override {
    return atl::guard([&]() -> HRESULT { return Text(u"GetGuidPath", DISPATCH_METHOD, guid, o); });
  }
  HRESULT GetNameGuid(BSTR name, BSTR* o) override {
    return atl::guard([&]() -> HRESULT { return Text(u"GetNameGuid", DISPATCH_METHOD, name, o); });
  }
  HRESULT Quit(VARIANT force, LONG* n) override {
    return atl::guard([&]() -> HRESULT {
      if (!n) return E_POINTER;
      CComVariant r;
      HRESULT hr = Call(u"Quit", {force}, &r);
      *n = SUCCEEDED(hr) ? vltbase::VariantToLong(r) : 0;
      return hr;
    });
  }

 private:
  static constexpr WORD kInvokeGetKind = DISPATCH_PROPERTYGET;
  // A call by name whose failure keeps the callee's own code (a busy agent must stay busy),
  // not the DISP_E_EXCEPTION it travels as.
  HRESULT Invoke(const char16_t* name, WORD kind, std::initializer_list<VARIANT> args, VARIANT* r) {
    if (!d_) return E_FAIL;
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = d_->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
    if (FAILED(hr)) return hr;
    std::vector<VARIANT> rev(args.begin(), args.end());
    std::reverse(rev.begin(), rev.end());
    DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
    EXCEPINFO ex{};
    CComVariant out;
    hr = d_->Invoke(id, IID_NULL, 0x800, kind, &dp, &out, &ex, nullptr);
    if (hr == DISP_E_EXCEPTION) {
      HRESULT code = ex.scode ? ex.scode : E_FAIL;
      std::u16string text = ex.bstrDescription ? std::u16string(vlt::bstr_view(ex.bstrDescription)) : std::u16string();
      SysFreeString(ex.bstrSource);
      SysFreeString(ex.bstrDescription);
      SysFreeString(ex.bstrHelpFile);
      return text.empty() ? code : atl::SetErrorInfoText(code, text);
    }
    if (r && SUCCEEDED(hr)) {
      VariantClear(r);
      *r = out;
      V_VT(&out) = VT_EMPTY;
    }
    return hr;
  }
  HRESULT Call(const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* r) {
    return Invoke(name, DISPATCH_METHOD, args, r);
  }
  HRESULT Get(const char16_t* name, std::initializer_list<VARIANT> args, VARIANT* r) {
    return Invoke(name, DISPATCH_PROPERTYGET, args, r);
  }
  HRESULT Object(const char16_t* name, BSTR arg, IDispatch** o) {
    if (!o) return E_POINTER;
    *o = nullptr;
    CComVariant r;
    HRESULT hr = arg ? Get(name, {CComVariant(arg)}, &r) : Get(name, {}, &r);
    if (FAILED(hr)) return hr;
    if ((V_VT(&r) == VT_DISPATCH || V_VT(&r) == VT_UNKNOWN) && V_UNKNOWN(&r))
      V_UNKNOWN(&r)->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(o));
    return hr;
  }
  HRESULT Text(const char16_t* name, WORD kind, BSTR arg, BSTR* o) {
    if (!o) return E_POINTER;
    *o = nullptr;
    CComVariant r;
    HRESULT hr = arg ? Invoke(name, kind, {CComVariant(arg)}, &r) : Invoke(name, kind, {}, &r);
    if (FAILED(hr)) return hr;
    if (V_VT(&r) == VT_BSTR) *o = SysAllocStringLen(V_BSTR(&r), SysStringLen(V_BSTR(&r)));
    return hr;
  }
  CComPtr<IDispatch> d_;
};

}  // namespace

HRESULT ConnectAgent(IAgent** out) {
  if (out) *out = nullptr;
  // A busy agent may turn away its activation as well; that is retried like its other calls.
  CComPtr<IAgent> agent;
  HRESULT hr = RetryWhileBusy([&] {
    agent.Release();
    return CoCreateInstance(kAgentClsid, nullptr, CLSCTX_LOCAL_SERVER, IAgent::iid, reinterpret_cast<void**>(&agent));
  });
  if (hr == E_NOINTERFACE) {
    // Across processes only the dispatch face travels.
    CComPtr<IDispatch> d;
    hr = RetryWhileBusy([&] {
      d.Release();
      return CoCreateInstance(kAgentClsid, nullptr, CLSCTX_LOCAL_SERVER, IDispatch::iid, reinterpret_cast<void**>(&d));
    });
    if (SUCCEEDED(hr) && d) {
      CComPtr<CAgentByName> byName;
      hr = atl::CreateInstance(byName);
      if (SUCCEEDED(hr)) {
        byName->Bind(d);
        agent = static_cast<IAgent*>(byName.p);
      }
    }
  }
  if (FAILED(hr)) return hr;
  if (!agent) return E_NOINTERFACE;
  if (IsRunningInAgent()) {
    // Inside the agent a connection is only made while an outside client is attached.
    LONG count = 0;
    hr = agent->get_AttachCount(&count);
    if (FAILED(hr) || count == 0) return E_FAIL;
  }
  hr = StartAgentWithRetry(agent);
  if (FAILED(hr)) return hr;
  if (out) *out = agent.Detach();
  return S_OK;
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
    sessionId_ = Str(sessionId);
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
  HRESULT get_Config(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT {
      return AgentService(u"config", true, r, [](IAgent* a, IDispatch** o) { return a->get_Config(o); });
    });
  }
  HRESULT get_DataManager(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT {
      return AgentService(u"datamanager", true, r, [](IAgent* a, IDispatch** o) { return a->get_DataManager(o); });
    });
  }
  HRESULT get_RemoteObject(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT {
      return AgentService(u"remoteobject", true, r, [](IAgent* a, IDispatch** o) { return a->get_RemoteObject(o); });
    });
  }
  HRESULT get_Language(IDispatch** r) override {
    return atl::guard([&]() -> HRESULT {
      return AgentService(u"language", false, r, [](IAgent* a, IDispatch** o) { return a->get_Language(o); });
    });
  }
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
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      IAgent* agent = GetAgent();
      if (!agent) return NoAgent();
      return RetryWhileBusy([&] {
        SysFreeString(*result);
        *result = nullptr;
        return agent->GetGuidPath(guid, result);
      });
    });
  }
  HRESULT GetNameGuid(BSTR name, BSTR* result) override {
    return atl::guard([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = nullptr;
      IAgent* agent = GetAgent();
      if (!agent) return NoAgent();
      return RetryWhileBusy([&] {
        SysFreeString(*result);
        *result = nullptr;
        return agent->GetNameGuid(name, result);
      });
    });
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
        if (SUCCEEDED(agent_->get_SessionId(&current)) && Str(current) == sessionId_) changed = false;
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
    return Str(g);
  }

  void FetchSessionId() {
    if (!sessionId_.empty() || !agent_) return;
    CComBSTR id;
    agent_->get_SessionId(&id);
    sessionId_ = Str(id);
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
    CComPtr<IAgent> agent;
    connectError_.clear();
    if (FAILED(ConnectAgent(&agent)) || !agent) {
      connectError_ = atl::TakeErrorDescription();
      return nullptr;
    }
    CComBSTR logo;
    if (page_) page_->GetLogo(&logo);
    if (logo.Length() == 0 && page_) {
      logo.Empty();
      page_->GetUrl(&logo);
    }
    CComVariant logoValue(logo.m_str ? logo.m_str : u"");
    CComVariant pid(static_cast<LONG>(GetCurrentProcessId()));
    LONG cookie = 0;
    if (FAILED(agent->Attach(client, logoValue, pid, &cookie))) {
      connectError_ = u"the agent refused the client";
      return nullptr;
    }
    agent_ = agent;
    attachCookie_ = cookie;
    FetchSessionId();
    return agent_;
  }

  HRESULT GetPluginObject(const VARIANT& varGuid, bool strict, IDispatch** result) {
    if (!result) return E_POINTER;
    *result = nullptr;
    std::u16string guid = V_VT(&varGuid) == VT_BSTR ? Str(V_BSTR(&varGuid)) : PageGuid();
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
    HRESULT hr = get(agent, &obj);
    if (FAILED(hr)) return hr;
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
