// The agent context: the agent's one door into the data server. It starts the worker threads
// and the system information in a fixed order, answers the agent's getters on the main thread,
// and stops everything again: ReadyDispose(FALSE) asks every thread to end, ReadyDispose(TRUE)
// reports when all have, Dispose destroys the members.
//
// Every part of the data server this library has is in the start order.
#include <mutex>
#include <utility>
#include <vector>

#include "atl/module.h"
#include "com/strings.h"
#include "datamanager.h"
#include "events.h"
#include "eventservice.h"
#include "options.h"
#include "pluginhost.h"
#include "server.h"
#include "vltbase/invoke.h"
#include "vltbase/plugin_helpers.h"
#include "vltbase/variant_util.h"
#include "win32/message.h"
#include "win32/thread.h"

namespace server {

namespace {

constexpr CLSID kCoreConfig = "8AD8A4FE-6F14-46CD-9ADB-FC2571C0E148"_guid;
constexpr CLSID kVeskEvent = "5EAD6DE7-6C92-4382-B3D4-6A0613C4998E"_guid;


}  // namespace

std::u16string ChoosePluginThread(LONG& counter, std::u16string_view guid) {
  static constexpr const char16_t* kPool[] = {
      u"{00000000-0000-1001-0001-000000000001}", u"{00000000-0000-1002-0001-000000000001}",
      u"{00000000-0000-1003-0001-000000000001}", u"{00000000-0000-1004-0001-000000000001}",
      u"{00000000-0000-1005-0001-000000000001}"};
  if (!vlt::iequals(guid, kPooledThreadGuid)) return std::u16string(guid);
  LONG slot = counter % 5;
  if (slot < 0) slot += 5;
  ++counter;
  return kPool[slot];
}

namespace {

class CAgentContext final : public atl::Object<CAgentContext, atl::IDispatchImpl<IAgentContext>,
                                               IAgentContext_helper, IPluginHost, ISupportErrorInfo> {
 public:
  HRESULT FinalConstruct() {
    mainThread_ = GetCurrentThreadId();
    if (SUCCEEDED(CoCreateInstance(kCoreConfig, nullptr, CLSCTX_ALL, IDispatch::iid,
                                   reinterpret_cast<void**>(&clientConfig_))))
      vltbase::InvokeDispatchByName(vltbase::kInvokePut, true, nullptr, clientConfig_, u"OpenExternalURL",
                                    {CComVariant(-1L)});
    return S_OK;
  }
  void FinalRelease() {
    Dispose();
    clientConfig_.Release();
  }

  HRESULT Initialize(IDispatch* agent, VARIANT_BOOL* needAttachOnce) override {
    if (!needAttachOnce) return E_POINTER;
    *needAttachOnce = VARIANT_FALSE;
    return atl::guard([&]() -> HRESULT {
      if (!agent) return E_INVALIDARG;
      atl::check(agent->QueryInterface(IAgent::iid, reinterpret_cast<void**>(&agent_)));

      remoteObject_ = std::make_unique<CThreadRemoteObject>();
      remoteObject_->Start();
      Track(remoteObject_.get());

      // The event service's in-process front; the service itself runs from here to ReadyDispose.
      HRESULT hr = CoCreateInstance(kVeskEvent, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid,
                                    reinterpret_cast<void**>(&eventFront_));
      if (FAILED(hr)) return hr;
      CVeskEventAssist::Instance().Start();
      threads_.push_back(&CVeskEventAssist::Instance());
      eventThread_ = std::make_unique<CThreadEvent>();
      eventThread_->Start();
      Track(eventThread_.get());

      sysInfo_ = std::make_unique<CSysInfo>();
      hr = sysInfo_->Initialize([this](IActiveThread* t) { threads_.push_back(t); });
      if (FAILED(hr)) {
        sysInfo_.reset();
        return hr;
      }

      // The options store is made and kept, never opened.
      atl::check(CreateOptions(&options_));
      pluginManager_ = std::make_unique<CPluginManager>(static_cast<IPluginHost*>(this),
                                                        [this](IActiveThread* t) { threads_.push_back(t); });
      if (CComPtr<IDispatch> node; SUCCEEDED(sysInfo_->GetNodePlugins(&node)) && node) SetRemoteObjectClasses(node);
      atl::check(CreateDataManager(&dataManager_));
      if (CComQIPtr<IDataManager_helper> helper(dataManager_); helper)
        helper->Init(static_cast<IDispatch*>(static_cast<IAgentContext*>(this)));

      auto* params = new CComThreadParam;
      params->AddInput(agent_);
      autoRun_ = std::make_unique<CAutoRunThread>();
      autoRun_->Start(params);
      Track(autoRun_.get());

      *needAttachOnce = VARIANT_TRUE;
      // Held like the data manager's opening of the file above, and queued after it.
      PublishThreadEvent(CComBSTR(u"autorun"), CComBSTR(u""));
      return S_OK;
    });
  }

  HRESULT Dispose() override {
    autoRun_.reset();
    remoteObject_.reset();
    eventFront_.Release();
    eventThread_.reset();
    pluginManager_.reset();
    dataManager_.Release();
    options_.Release();
    if (sysInfo_) {
      sysInfo_->Uninitialize();
      sysInfo_.reset();
    }
    agent_.Release();
    threads_.clear();
    return S_OK;
  }

  HRESULT ReadyDispose(VARIANT_BOOL check, VARIANT_BOOL* ready) override {
    if (!ready) return E_POINTER;
    *ready = VARIANT_TRUE;
    if (!check) {
      if (CComQIPtr<IDataManager_helper> helper(dataManager_); helper) helper->CloseDataFile();
      for (IActiveThread* t : threads_) t->Stop(false);
      return S_OK;
    }
    for (IActiveThread* t : threads_) {
      if (!t->Finished()) {
        *ready = VARIANT_FALSE;
        break;
      }
    }
    return S_OK;
  }

  HRESULT get_PluginProxy(BSTR guid, IDispatch** out) override { return Proxy(guid, true, out); }
  HRESULT get_PluginProxyTry(BSTR guid, IDispatch** out) override { return Proxy(guid, false, out); }

  HRESULT get_SessionId(BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    CComQIPtr<IDataManager_helper> helper(dataManager_);
    if (!helper) return E_FAIL;
    HRESULT hr = helper->GetSessionId(out);
    if (SUCCEEDED(hr) && !*out) *out = SysAllocString(u"");  // empty while no data file is open
    return hr;
  }

  HRESULT get_Config(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return sysInfo_ ? sysInfo_->GetLiveConfig(out) : S_OK;
  }
  HRESULT get_Language(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return sysInfo_ ? sysInfo_->GetLiveLanguage(out) : S_OK;
  }
  HRESULT get_Event(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!eventThread_) return E_FAIL;
    return eventThread_->GetResult(0, out);
  }
  HRESULT get_DataManager(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!dataManager_) return Error(u"The data manager is not available", E_FAIL);
    return dataManager_->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
  }
  HRESULT get_RemoteObject(IDispatch** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!remoteObject_) return E_FAIL;
    return remoteObject_->GetResult(0, out);
  }
  HRESULT GetGuidPath(BSTR guid, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return sysInfo_ ? sysInfo_->GetGuidPath(guid, out) : E_FAIL;
  }
  HRESULT GetNameGuid(BSTR name, BSTR* out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    return sysInfo_ ? sysInfo_->GetNameGuid(name, out) : E_FAIL;
  }

  HRESULT PreTranslateMessage(MSG* msg) override {
    if (!msg || msg->hwnd) return S_OK;
    // The event service's purge request and purge reach the main thread here.
    if (HandleEventServiceMessage(*msg)) return S_FALSE;
    if (msg->message == kMsgFirstClient) {
      std::lock_guard lock(heldLock_);
      outsideClient_ = true;
      CComPtr<IDispatch> events = EventService(static_cast<IAgentContext*>(this));
      // Only autorun entries act on the start and on an opening.
      const bool autorun = AnyAutorun();
      for (const auto& [name, extra] : held_)
        if (autorun || vlt::iequals(name, u"ondataclose")) QueueThreadEvent(events, name.c_str(), extra.c_str());
      held_.clear();
      return S_FALSE;
    }
    return S_OK;
  }

  // ---- IPluginHost: what the plug-in host reads of the context
  HRESULT GetNodePlugins(IDispatch** node) override {
    if (!node) return E_POINTER;
    *node = nullptr;
    return sysInfo_ ? sysInfo_->GetNodePlugins(node) : E_FAIL;
  }
  HRESULT GetConfigXML(BSTR* xml) override {
    if (!xml) return E_POINTER;
    *xml = CComBSTR(sysInfo_ ? sysInfo_->GetConfigXml() : std::u16string()).Detach();
    return S_OK;
  }
  HRESULT GetDataManager(IDataManager_helper** manager) override {
    if (!manager) return E_POINTER;
    *manager = nullptr;
    if (!dataManager_) return S_OK;
    return dataManager_->QueryInterface(IDataManager_helper::iid, reinterpret_cast<void**>(manager));
  }
  HRESULT InvokeDataCloseOnPlugins(BSTR session) override {
    if (pluginManager_) pluginManager_->InvokeDataClose(vlt::bstr_text(session));
    return S_OK;
  }
  // Until the first outside client attached (the agent tells us) the agent's own pages reach
  // nothing, so a notice run then would start and tell no plug-in: those wait for it. Queued under
  // the lock, so that one given meanwhile cannot overtake them.
  HRESULT PublishThreadEvent(BSTR name, BSTR extra) override {
    std::lock_guard lock(heldLock_);
    if (!outsideClient_) held_.emplace_back(vlt::bstr_text(name), vlt::bstr_text(extra));
    else
      QueueThreadEvent(EventService(static_cast<IAgentContext*>(this)), vlt::bstr_text(name).c_str(),
                       vlt::bstr_text(extra).c_str());
    return S_OK;
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IAgentContext::iid ? S_OK : S_FALSE; }

 private:
  // Every thread that exists is watched until it has ended, also one whose start timed out.
  void Track(CComThread* t) {
    if (t->HasHandle()) threads_.push_back(t);
  }

  HRESULT Proxy(BSTR guid, bool create, IDispatch** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (!pluginManager_) return S_OK;  // before Initialize or after Dispose
    return atl::guard([&] {
      std::u16string key = ChoosePluginThread(counter_, vlt::bstr_text(guid));
      return pluginManager_->GetProxy(key, create, out);
    });
  }

  // Whether a plug-in or a thread of one is described as autorun: the notice starts only those,
  // and its walk would attach a page helper of the agent's own for nothing.
  bool AnyAutorun() {
    CComPtr<IDispatch> node;
    CComQIPtr<IXMLDOMNode> plugins;
    if (sysInfo_ && SUCCEEDED(sysInfo_->GetNodePlugins(&node)) && node) plugins = node;
    if (!plugins) return true;  // not known here: the walk finds out
    for (const char16_t* path : {u"plugin/info", u"plugin/threads/thread"}) {
      CComPtr<IXMLDOMNodeList> list;
      if (FAILED(plugins->selectNodes(CComBSTR(path), &list)) || !list) return true;
      for (CComPtr<IXMLDOMNode> n; SUCCEEDED(list->nextNode(&n)) && n; n.Release())
        if (ReadDescriptionBool(n, u"@autorun", false)) return true;
    }
    return false;
  }

  std::unique_ptr<CSysInfo> sysInfo_;
  CComPtr<IOptions> options_;
  CComPtr<IDataManager> dataManager_;
  std::unique_ptr<CPluginManager> pluginManager_;
  CComPtr<IDispatch> eventFront_;
  std::unique_ptr<CThreadEvent> eventThread_;
  std::unique_ptr<CThreadRemoteObject> remoteObject_;
  std::unique_ptr<CAutoRunThread> autoRun_;
  CComPtr<IAgent> agent_;
  CComPtr<IDispatch> clientConfig_;
  std::vector<IActiveThread*> threads_;
  DWORD mainThread_ = 0;
  LONG counter_ = 0;
  std::mutex heldLock_;
  bool outsideClient_ = false;
  std::vector<std::pair<std::u16string, std::u16string>> held_;  // name, extra
};

}  // namespace
}  // namespace server

VLT_OBJECT_ENTRY_AUTO(AgentContext, server::CAgentContext)
