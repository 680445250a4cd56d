// The plug-in manager: descriptions, thread keys, the proxy cache; and the "AutoRun" thread.
#include <mutex>

#include "com/strings.h"
#include "events.h"
#include "msxml/com.h"
#include "pluginhost.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/xml_select.h"

namespace server {
namespace {

CComPtr<IXMLDOMNode> Select(IXMLDOMNode* node, const std::u16string& xpath) {
  return CComQIPtr<IXMLDOMNode>(vltbase::SelectSingleNode(node, xpath));
}
bool ReadValue(IXMLDOMNode* node, const char16_t* xpath, VARTYPE vt, CComVariant& out) {
  return vltbase::SelectNodeValue(node, xpath, vt, out);
}
std::u16string ReadString(IXMLDOMNode* n, const char16_t* xpath, std::u16string def = {}) {
  CComVariant v;
  return ReadValue(n, xpath, VT_BSTR, v) && v.bstrVal ? std::u16string(vlt::view(v.bstrVal)) : def;
}
bool ReadBool(IXMLDOMNode* n, const char16_t* xpath, bool def) {
  CComVariant v;
  return ReadValue(n, xpath, VT_BOOL, v) ? v.boolVal != VARIANT_FALSE : def;
}
LONG ReadLong(IXMLDOMNode* n, const char16_t* xpath, LONG def) {
  CComVariant v;
  return ReadValue(n, xpath, VT_I4, v) ? v.lVal : def;
}

}  // namespace

bool ReadDescriptionBool(IXMLDOMNode* node, const char16_t* xpath, bool def) { return ReadBool(node, xpath, def); }

namespace {

std::mutex g_remoteMu;
std::set<std::u16string> g_remoteClasses;
std::set<std::u16string> g_entityClasses;

}  // namespace

bool ClassAllowed(const std::set<std::u16string>& allowed, std::u16string_view progId) {
  return !progId.empty() && allowed.count(vlt::to_lower(progId)) > 0;
}

HRESULT ReadPluginDescription(IDispatch* pluginsNode, std::u16string_view guid, PluginDescription& out) {
  CComQIPtr<IXMLDOMNode> plugins(pluginsNode);
  if (!plugins) return atl::SetErrorInfoText(E_FAIL, u"The configuration has no plug-ins.");
  // A GUID is pasted into the path: one holding a quote could change what the path selects.
  if (guid.empty() || guid.find_first_of(u"\"'") != std::u16string_view::npos)
    return atl::SetErrorInfoText(E_FAIL, u"'" + std::u16string(guid) + u"' names no plug-in.");
  std::u16string g(guid);
  out = PluginDescription{};
  CComPtr<IXMLDOMNode> plugin = Select(plugins, u"plugin[@guid=\"" + g + u"\"]");
  CComPtr<IXMLDOMNode> thread;
  if (!plugin) {
    thread = Select(plugins, u"plugin/threads/thread[@guid=\"" + g + u"\"]");
    if (!thread) return atl::SetErrorInfoText(E_FAIL, u"'" + g + u"' names no plug-in.");
    CComPtr<IXMLDOMNode> threads;
    thread->get_parentNode(&threads);
    if (threads) threads->get_parentNode(&plugin);
    if (!plugin) return atl::SetErrorInfoText(E_FAIL, u"'" + g + u"' names no plug-in.");
  }
  out.main = !thread;
  out.progId = ReadString(plugin, u"handler/@progid");
  out.rootPath = ReadString(plugin, u"@rootPath");
  out.pluginGuid = ReadString(plugin, u"@guid");
  out.handleData = ReadBool(plugin, u"info/@handleData", false);
  out.needDataEvent = ReadBool(plugin, u"info/@needDataEvent", false);
  out.autorun = ReadBool(plugin, u"info/@autorun", false);
  out.fileVersion = ReadLong(plugin, u"info/@fileVersion", 0);
  out.threadRef = ReadString(plugin, u"@threadRef");
  out.checkError = ReadBool(plugin, u"@__check_error", true);
  if (thread) {
    out.handleData = ReadBool(thread, u"@handleData", out.handleData);
    out.needDataEvent = ReadBool(thread, u"@needDataEvent", false);
    out.autorun = ReadBool(thread, u"@autorun", false);
    out.threadRef = ReadString(thread, u"@threadRef");
  }
  vltbase::SelectLowerValues(plugin, u"objects/object/@progid", out.objectClasses);
  return S_OK;
}

std::u16string PluginThreadKey(const PluginDescription& d, std::u16string_view requested) {
  if (d.main && d.handleData) return kDataThreadKey;
  if (!d.threadRef.empty()) return d.threadRef;
  return std::u16string(requested);
}

void SetRemoteObjectClasses(IDispatch* pluginsNode) {
  std::set<std::u16string> all, entities;
  CComQIPtr<IXMLDOMNode> plugins(pluginsNode);
  CComPtr<IXMLDOMNodeList> list;
  if (plugins && SUCCEEDED(plugins->selectNodes(CComBSTR(u"plugin"), &list)) && list) {
    for (CComPtr<IXMLDOMNode> p; SUCCEEDED(list->nextNode(&p)) && p; p.Release())
      if (!ReadBool(p, u"@__check_error", true)) vltbase::SelectLowerValues(p, u"objects/object/@progid", all),
            vltbase::SelectLowerValues(p, u"entities/entity/@class", entities);
  }
  std::lock_guard lk(g_remoteMu);
  g_remoteClasses = std::move(all);
  g_entityClasses = std::move(entities);
}

bool EntityClassAllowed(std::u16string_view progId) {
  std::lock_guard lk(g_remoteMu);
  return ClassAllowed(g_entityClasses, progId);
}

bool RemoteObjectClassAllowed(std::u16string_view progId) {
  std::lock_guard lk(g_remoteMu);
  return ClassAllowed(g_remoteClasses, progId);
}

// ---- the manager

namespace {

// What message 1025 carries to the plug-in's thread.
class ProxyBuild final : public CProxyThread::Request {
 public:
  ProxyBuild(PluginDescription d, IPluginHost* host, std::u16string guid)
      : d_(std::move(d)), host_(host), guid_(std::move(guid)) {}
  HRESULT Build(IUnknown** out) override {
    CComPtr<CPluginProxy> proxy;
    HRESULT hr = atl::CreateInstance(proxy);
    if (FAILED(hr)) return hr;
    hr = proxy->Initialize(d_, host_, guid_);
    if (FAILED(hr)) {
      proxy->Dispose();
      return hr;
    }
    *out = static_cast<IPluginProxy*>(proxy.Detach());
    return S_OK;
  }

 private:
  PluginDescription d_;
  IPluginHost* host_;
  std::u16string guid_;
};

}  // namespace

CPluginManager::CPluginManager(IPluginHost* host, std::function<void(IActiveThread*)> addThread)
    : host_(host), addThread_(std::move(addThread)) {}

CPluginManager::~CPluginManager() {
  // The threads have ended (the agent context's ReadyDispose): only references are left.
  proxies_.clear();
  objects_.clear();
  for (auto& [key, t] : threads_) t->Stop(true);
  for (auto& t : abandoned_) t->Stop(true);
  threads_.clear();
  abandoned_.clear();
}

// The hand-out runs on the agent's main thread and waits for the plug-in thread's build while it
// serves the calls of other clients: a request for the same plug-in meanwhile waits for the same
// build (one proxy per plug-in) and one for another plug-in goes ahead, so none is turned away.
struct CPluginManager::PendingProxy {
  std::shared_ptr<CProxyThread::Exchange> exchange;
  std::u16string key;
  bool finished = false;
  HRESULT hr = E_FAIL;
};

HRESULT CPluginManager::Cached(const std::u16string& guid, IDispatch** proxy, CPluginProxy** object) {
  auto it = proxies_.find(guid);
  if (it == proxies_.end()) return E_FAIL;
  if (proxy) (*proxy = it->second)->AddRef();
  if (object) *object = objects_[guid];
  return S_OK;
}

HRESULT CPluginManager::Finish(const std::u16string& guid, PendingProxy& p) {
  if (p.finished) return p.hr;
  p.finished = true;
  pending_.erase(guid);
  CComPtr<IDispatch> disp;
  IUnknown* raw = nullptr;
  p.hr = CProxyThread::Take(p.exchange, IDispatch::iid, reinterpret_cast<void**>(&disp), &raw);
  if (FAILED(p.hr)) return p.hr;
  threadOf_[guid] = p.key;
  proxies_[guid] = disp;
  objects_[guid] = static_cast<CPluginProxy*>(static_cast<IPluginProxy*>(raw));
  return S_OK;
}

HRESULT CPluginManager::GetProxy(std::u16string_view guidView, bool create, IDispatch** proxy, CPluginProxy** object) {
  if (proxy) *proxy = nullptr;
  if (object) *object = nullptr;
  std::u16string guid(guidView);
  if (SUCCEEDED(Cached(guid, proxy, object))) return S_OK;
  if (!create) return S_OK;

  std::shared_ptr<PendingProxy> pending;
  if (auto it = pending_.find(guid); it != pending_.end()) {
    pending = it->second;
  } else {
    CComPtr<IDispatch> plugins;
    HRESULT hr = host_ ? host_->GetNodePlugins(&plugins) : E_FAIL;
    if (FAILED(hr) || !plugins) return atl::SetErrorInfoText(E_FAIL, u"The configuration cannot be read.");
    PluginDescription d;
    if (FAILED(hr = ReadPluginDescription(plugins, guid, d))) return hr;
    if (d.progId.empty()) return atl::SetErrorInfoText(E_FAIL, u"The plug-in '" + guid + u"' names no handler.");
    if (d.checkError) {
      CComQIPtr<IUnknown> ctx(host_);
      Publish(ctx, u"VeltraneGeneral2.EventClassSimple", vltbase::MissingVariant(), CComVariant(u"checkPluginFailed"),
              vltbase::MissingVariant());
      return atl::SetErrorInfoText(E_FAIL, u"The plug-in '" + guid + u"' did not pass its checks.");
    }
    // What ran above may have served a request that built this proxy meanwhile.
    if (SUCCEEDED(Cached(guid, proxy, object))) return S_OK;
    if (auto it = pending_.find(guid); it != pending_.end()) {
      pending = it->second;
    } else {
      std::u16string key = PluginThreadKey(d, guid);
      auto t = threads_.find(key);
      if (t == threads_.end()) {
        auto thread = std::make_unique<CProxyThread>();
        if (!thread->Start()) {
          // Not asked again: the next request tries a new thread. One that exists but did not
          // report ready is still watched until it ends.
          if (thread->HasHandle()) {
            if (addThread_) addThread_(thread.get());
            abandoned_.push_back(std::move(thread));
          }
          return atl::SetErrorInfoText(E_FAIL, u"The plug-in thread cannot be started.");
        }
        if (addThread_) addThread_(thread.get());
        t = threads_.emplace(key, std::move(thread)).first;
      }
      pending = std::make_shared<PendingProxy>();
      pending->key = key;
      pending->exchange = t->second->Post(std::make_shared<ProxyBuild>(std::move(d), host_, guid), &hr);
      if (!pending->exchange) return hr;
      pending_[guid] = pending;
    }
  }
  HRESULT hr = CProxyThread::Await(pending->exchange);
  if (FAILED(hr)) {
    // Abandoned: the next request builds anew.
    if (auto it = pending_.find(guid); it != pending_.end() && it->second == pending) pending_.erase(it);
    return hr;
  }
  if (FAILED(hr = Finish(guid, *pending))) return hr;
  return Cached(guid, proxy, object);
}

void CPluginManager::InvokeDataClose(const std::u16string& session) {
  for (auto& [guid, obj] : objects_) {
    const PluginDescription& d = obj->Description();
    if (!d.handleData || !d.needDataEvent) continue;
    // Through the marshalled proxy: the call runs on the plug-in's own thread.
    vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, proxies_[guid], u"InvokeDataClose",
                                  {CComVariant(session.c_str())});
  }
}

}  // namespace server
