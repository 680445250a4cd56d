// The plug-in context, its server object (helper objects, paths) and the agent's remote object.
#include "atl/module.h"
#include "com/strings.h"
#include "win32/files.h"
#include "pluginhost.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

namespace server {
namespace {

constexpr CLSID kEntityset = "913B04AF-BFFB-491F-BD74-3113DF48400B"_guid;
constexpr CLSID kPageHelper = "99191DA9-84B6-4ED5-AC63-4E3CCCA72B89"_guid;
constexpr CLSID kEventService = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;

template <class T>
HRESULT Give(T* object, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = object;
  if (object) object->AddRef();
  return S_OK;
}

// One session record for every plug-in context of a thread, so that values one plug-in's objects
// keep are read through another's on that thread (the safe plug-in runs on the system plug-in's
// thread and reads its values for restricted pages). Record sets cross apartments by value, so the
// record is shared within the thread only. The contexts count its users; the last one drops it.
thread_local IDispatch* t_session = nullptr;
thread_local int t_sessionUsers = 0;

HRESULT UseThreadSession(CComPtr<IDispatch>& out) {
  if (!t_session) {
    CComPtr<IDispatch> session;
    HRESULT hr = CoCreateInstance(kEntityset, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&session));
    if (SUCCEEDED(hr)) hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, session, u"AddNew");
    if (FAILED(hr)) return hr;
    out = session;
    t_session = out;
  } else {
    out = t_session;
  }
  ++t_sessionUsers;
  return S_OK;
}

void DropThreadSession(CComPtr<IDispatch>& session) {
  if (!session) return;
  if (session.p == t_session && --t_sessionUsers == 0) t_session = nullptr;
  session.Release();
}

HRESULT GiveText(const std::u16string& s, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Components of a relative path with "." and empty steps gone; false when a step climbs (any
// step of dots only: Windows reads "..." as the parent too).
bool Steps(std::u16string_view rel, std::vector<std::u16string>& out) {
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = rel.find(u'\\', i);
    if (j == std::u16string_view::npos) j = rel.size();
    std::u16string_view s = rel.substr(i, j - i);
    size_t dots = 0;
    for (char16_t c : s) dots += c == u'.';
    if (s.find(u'\0') != std::u16string_view::npos) return false;
    if (!s.empty() && dots == s.size() && dots >= 2) return false;
    if (!s.empty() && s != u".") out.emplace_back(s);
    i = j + 1;
  }
  return true;
}

// base + "\" + the canonical form of rel, which stays below base; E_FAIL otherwise.
HRESULT Below(const std::u16string& base, std::u16string_view rel, std::u16string& out) {
  std::vector<std::u16string> steps;
  if (!Steps(rel, steps)) return atl::SetErrorInfoText(E_FAIL, u"The path leaves its folder.");
  out = base;
  for (size_t i = 0; i < steps.size(); ++i) out += (i ? u"\\" : u"\\") + steps[i];
  if (steps.empty()) out += u"\\";
  return S_OK;
}

bool FileThere(const std::u16string& path) {
  std::u16string p = path;
  for (auto& c : p)
    if (c == u'\\') c = u'/';
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES;
}

class CServer final : public atl::Object<CServer, atl::IDispatchImpl<IServer>, ISupportErrorInfo> {
 public:
  void Bind(CPluginContext* ctx) { ctx_ = ctx; }
  HRESULT CreateObject(BSTR progId, IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ctx_) return E_FAIL;
    return ctx_->CreateServerObject(progId ? vlt::view(progId) : u"", false, out);
  }
  HRESULT MapPath(BSTR path, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!ctx_) return E_FAIL;
    std::u16string r;
    HRESULT hr = ctx_->MapPath(path ? vlt::view(path) : u"", r);
    return FAILED(hr) ? hr : GiveText(r, out);
  }
  HRESULT get_GUID(BSTR* out) override {
    CPluginProxy* p = ctx_ ? ctx_->Proxy() : nullptr;
    return GiveText(p ? p->Description().pluginGuid : std::u16string(), out);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  CPluginContext* ctx_ = nullptr;  // the context owns us
};

class CRemoteObject final : public atl::Object<CRemoteObject, atl::IDispatchImpl<IRemoteObject>, ISupportErrorInfo> {
 public:
  HRESULT Create(BSTR progId, IDispatch** out) override {
    CLSID clsid;
    HRESULT hr = DeclaredClass(progId, out, clsid);
    if (FAILED(hr)) return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(out));
  }
  HRESULT Get(BSTR progId, IDispatch** out) override {
    CLSID clsid;
    HRESULT hr = DeclaredClass(progId, out, clsid);
    if (FAILED(hr)) return hr;
    CComPtr<IUnknown> active;
    if (SUCCEEDED(GetActiveObject(clsid, nullptr, &active)) && active)
      if (SUCCEEDED(active->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out)))) return S_OK;
    return Create(progId, out);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  // The class of a ProgID a plug-in's description declares, the result cleared first. Only those:
  // pages could otherwise make any class in the agent.
  static HRESULT DeclaredClass(BSTR progId, IDispatch** out, CLSID& clsid) {
    if (!out) return E_POINTER;
    *out = nullptr;
    std::u16string id = progId ? std::u16string(vlt::view(progId)) : u"";
    if (!RemoteObjectClassAllowed(id))
      return atl::SetErrorInfoText(E_ACCESSDENIED, u"'" + id + u"' is not a class the plug-ins declare.");
    return CLSIDFromProgID(id.c_str(), &clsid);
  }
};

}  // namespace

HRESULT CPluginContext::FinalConstruct() { return atl::CreateInstance(data_); }

void CPluginContext::FinalRelease() {
  Uninitialize();
  pageHelper_.Release();
  dataPageHelper_.Release();
  created_.clear();
  stack_.clear();
  current_.Release();
}

HRESULT CPluginContext::Initialize(IPluginHost* host, CPluginProxy* proxy, CVeskDataAgent* agent) {
  host_ = host;
  proxy_ = proxy;
  maintenance_ = agent != nullptr;
  if (agent) {
    current_ = agent;
    data_->Bind(agent);
  }
  HRESULT hr = UseThreadSession(session_);
  if (FAILED(hr)) return hr;
  CComPtr<CServer> server;
  if (FAILED(hr = atl::CreateInstance(server))) return hr;
  server->Bind(this);
  server_ = static_cast<IServer*>(server.p);
  if (maintenance_ || (proxy_ && proxy_->Description().handleData)) {
    if (FAILED(hr = CreateServerObject(u"VeltraneGeneral.Catalog", true, &catalog_))) return hr;
    if (FAILED(hr = AddObject(CComBSTR(u"Catalog"), CComVariant(static_cast<IDispatch*>(catalog_))))) return hr;
  }
  return S_OK;
}

void CPluginContext::Uninitialize() {
  data_.Release();
  if (maintenance_) current_.Release();
  catalog_.Release();
  language_.Release();
  config_.Release();
  if (server_) static_cast<CServer*>(server_.p)->Bind(nullptr);
  server_.Release();
  DropThreadSession(session_);
  event_.Release();
}

HRESULT CPluginContext::Enter() {
  if (maintenance_ || !proxy_ || !proxy_->Description().handleData || !data_) return S_OK;
  CComPtr<CVeskDataAgent> agent;
  HRESULT hr = atl::CreateInstance(agent);
  if (FAILED(hr)) return hr;
  stack_.push_back(current_);
  current_ = agent;
  data_->Bind(agent);
  return S_OK;
}

void CPluginContext::Leave() {
  if (maintenance_ || !proxy_ || !proxy_->Description().handleData || !data_) return;
  CComPtr<CVeskDataAgent> outer;
  if (!stack_.empty()) {
    outer = stack_.back();
    stack_.pop_back();
  }
  data_->Bind(outer);
  current_ = outer;
}

void CPluginContext::OnEndPage() {
  auto objects = std::move(created_);
  created_.clear();
  for (auto& o : objects) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, o, u"OnEndPage");
}

void CPluginContext::DropDataHelper() {
  if (!dataPageHelper_) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, dataPageHelper_, u"Dispose");
  dataPageHelper_.Release();
}

void CPluginContext::DropHelpers() {
  DropDataHelper();
  if (!pageHelper_) return;
  vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, pageHelper_, u"Dispose");
  pageHelper_.Release();
}

HRESULT CPluginContext::CreateServerObject(std::u16string_view progId, bool internal, IDispatch** out) {
  *out = nullptr;
  std::u16string id(progId);
  // Pages name classes through addObject: only those the plug-in's description declares are made.
  if (!internal && !(proxy_ && ClassAllowed(proxy_->Description().objectClasses, id)) && !CheckedPluginAllows(id) &&
      !EntityClassAllowed(id))
    return atl::SetErrorInfoText(E_ACCESSDENIED, u"'" + id + u"' is not a class this plug-in declares.");
  CComPtr<IDispatch> o;
  HRESULT hr = o.CoCreateInstance(id.c_str(), nullptr, CLSCTX_ALL);
  if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The class '" + id + u"' cannot be created.");
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, true, nullptr, o, u"OnStartPage",
                                     {CComVariant(static_cast<IDispatch*>(static_cast<IPluginContext*>(this)))});
  if (FAILED(hr)) return hr;
  created_.insert(created_.begin(), o);
  *out = o.Detach();
  return S_OK;
}

bool CPluginContext::CheckedPluginAllows(const std::u16string& progId) {
  // A schema check has no proxy: the plug-in whose steps run may make the classes it declares.
  if (!maintenance_ || !current_ || current_->PluginGuid().empty() || !host_) return false;
  CComPtr<IDispatch> plugins;
  PluginDescription d;
  if (FAILED(host_->GetNodePlugins(&plugins)) || !plugins ||
      FAILED(ReadPluginDescription(plugins, current_->PluginGuid(), d)))
    return false;
  return ClassAllowed(d.objectClasses, progId);
}

HRESULT CPluginContext::MapPath(std::u16string_view in, std::u16string& out) {
  std::u16string path(in);
  for (auto& c : path)
    if (c == u'/') c = u'\\';
  if (path.find(u"..\\") != std::u16string::npos) return atl::SetErrorInfoText(E_FAIL, u"The path leaves its folder.");
  if (path.rfind(u"\\\\", 0) != 0) {
    path.erase(0, path.find_first_not_of(u'\\') == std::u16string::npos ? path.size() : path.find_first_not_of(u'\\'));
    if (!proxy_) return atl::SetErrorInfoText(E_FAIL, u"A maintenance context has no folder.");
    return Below(proxy_->Description().rootPath, path, out);
  }
  path.erase(0, path.find_first_not_of(u'\\') == std::u16string::npos ? path.size() : path.find_first_not_of(u'\\'));
  CComPtr<IDispatch> config;
  HRESULT hr = get_Config(&config);
  if (FAILED(hr)) return hr;
  auto folder = [&](const char16_t* guid, std::u16string& f) {
    CComVariant r;
    HRESULT h = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &r, config, u"GetGuidPath", {CComVariant(guid)});
    if (SUCCEEDED(h)) f = r.vt == VT_BSTR && r.bstrVal ? std::u16string(vlt::view(r.bstrVal)) : u"";
    return h;
  };
  std::u16string theme;
  if (FAILED(hr = folder(u"{00000000-0000-0000-0000-000000000001}", theme))) return hr;
  if (!theme.empty() && SUCCEEDED(Below(theme, path, out)) && FileThere(out)) return S_OK;
  if (FAILED(hr = folder(u"{Theme-default}", theme))) return hr;
  return Below(theme, path, out);
}

HRESULT CPluginContext::get_Options(IDispatch** p) { return get_VeskData(p); }
HRESULT CPluginContext::get_Session(IDispatch** p) { return Give(session_.p, p); }
HRESULT CPluginContext::get_Server(IDispatch** p) { return Give(server_.p, p); }
HRESULT CPluginContext::get_VeskData(IDispatch** p) {
  return Give(data_ ? static_cast<IDispatch*>(static_cast<IVeskData*>(data_.p)) : nullptr, p);
}
HRESULT CPluginContext::get_Catalog(IDispatch** p) { return Give(catalog_.p, p); }

HRESULT CPluginContext::get_Config(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (!config_) {
    CComBSTR xml;
    CComPtr<IDispatch> c;
    if (!host_ || FAILED(host_->GetConfigXML(&xml)) || FAILED(c.CoCreateInstance(u"VeltraneGeneral2.Config")) ||
        FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, c, u"PutConfigXML",
                                             {CComVariant(xml)})))
      return atl::SetErrorInfoText(E_FAIL, u"The configuration cannot be read.");
    config_ = c;
  }
  return Give(config_.p, p);
}

HRESULT CPluginContext::get_Language(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (!language_) {
    CComPtr<IDispatch> config;
    HRESULT hr = get_Config(&config);
    if (FAILED(hr)) return hr;
    CComPtr<IDispatch> l;
    if (FAILED(hr = l.CoCreateInstance(u"VeltraneGeneral2.Language"))) return hr;
    if (FAILED(hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, l, u"Init",
                                                  {CComVariant(static_cast<IDispatch*>(config))})))
      return hr;
    language_ = l;
  }
  return Give(language_.p, p);
}

HRESULT CPluginContext::get_Event(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (!event_) {
    HRESULT hr = CoCreateInstance(kEventService, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                  reinterpret_cast<void**>(&event_));
    if (FAILED(hr)) return hr;
  }
  return Give(event_.p, p);
}

HRESULT CPluginContext::AddObject(BSTR name, VARIANT object) {
  return atl::guard([&]() -> HRESULT {
    if (maintenance_ || !proxy_) return S_OK;
    CComVariant v;
    VariantCopyInd(&v, &object);
    CComPtr<IDispatch> o;
    if (v.vt == VT_BSTR && v.bstrVal) {
      HRESULT hr = CreateServerObject(vlt::view(v.bstrVal), false, &o);
      if (FAILED(hr)) return hr;
    } else if (v.vt == VT_DISPATCH && v.pdispVal) {
      o = v.pdispVal;
    } else {
      return atl::SetErrorInfoText(E_INVALIDARG, u"AddObject takes a ProgID or an object.");
    }
    std::u16string n = name ? std::u16string(vlt::view(name)) : u"";
    HRESULT hr = proxy_->Publish(n, o, true);
    if (hr == E_FAIL) return atl::SetErrorInfoText(E_FAIL, u"An object is already published as '" + n + u"'.");
    return hr;
  });
}

HRESULT CPluginContext::RemoveObject(BSTR name) {
  if (maintenance_ || !proxy_) return S_OK;
  proxy_->Unpublish(name ? vlt::view(name) : u"");
  return S_OK;
}

HRESULT CPluginContext::GetObject(BSTR name, IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (maintenance_ || !proxy_) return E_FAIL;
  *p = proxy_->Published(name ? vlt::view(name) : u"").Detach();
  return S_OK;
}

HRESULT CPluginContext::get_IsMainThread(VARIANT_BOOL* p) {
  return atl::SetOut(p, proxy_ && proxy_->Description().main ? VARIANT_TRUE : VARIANT_FALSE);
}
HRESULT CPluginContext::get_ThreadGuid(BSTR* p) { return GiveText(proxy_ ? proxy_->ThreadGuid() : u"", p); }
HRESULT CPluginContext::get_PluginGuid(BSTR* p) {
  return GiveText(proxy_ ? proxy_->Description().pluginGuid : u"", p);
}

HRESULT CPluginContext::get_o(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (!pageHelper_) {
    CComPtr<IDispatch> h;
    HRESULT hr = CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&h));
    if (SUCCEEDED(hr))
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, h, u"Initialize",
                                         {CComVariant(u"PluginContext_o"), vltbase::MissingVariant(),
                                          vltbase::MissingVariant(), vltbase::MissingVariant()});
    if (FAILED(hr)) return hr;
    pageHelper_ = h;
  }
  CComVariant o;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &o, pageHelper_, u"o");
  if (FAILED(hr)) return hr;
  return Give(o.vt == VT_DISPATCH ? o.pdispVal : nullptr, p);
}

HRESULT CPluginContext::get_o_data(IDispatch** p) {
  if (!p) return E_POINTER;
  *p = nullptr;
  if (!proxy_) return S_OK;
  const PluginDescription& d = proxy_->Description();
  if (!d.needDataEvent || d.handleData || !proxy_->DataOpen()) return S_OK;
  if (!dataPageHelper_) {
    CComPtr<IDispatch> h;
    HRESULT hr = CoCreateInstance(kPageHelper, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&h));
    if (SUCCEEDED(hr))
      hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, h, u"Initialize",
                                         {CComVariant(u"PluginContext_o_data"), vltbase::MissingVariant(),
                                          vltbase::MissingVariant(), CComVariant(proxy_->DataSession().c_str())});
    if (FAILED(hr)) return hr;
    dataPageHelper_ = h;
  }
  CComVariant o;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &o, dataPageHelper_, u"o");
  if (FAILED(hr)) return hr;
  return Give(o.vt == VT_DISPATCH ? o.pdispVal : nullptr, p);
}

HRESULT CreateMaintenanceContext(IUnknown* agentContext, CVeskDataAgent* agent, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComQIPtr<IPluginHost> host(agentContext);
  CComPtr<CPluginContext> ctx;
  HRESULT hr = atl::CreateInstance(ctx);
  if (FAILED(hr)) return hr;
  // The data manager outlives the check; the host pointer is not counted.
  if (FAILED(hr = ctx->Initialize(host, nullptr, agent))) {
    ctx->Uninitialize();
    return hr;
  }
  *out = static_cast<IPluginContext*>(ctx.Detach());
  return S_OK;
}

}  // namespace server

VLT_OBJECT_ENTRY_AUTO(RemoteObject, server::CRemoteObject)
