// The plug-in host: the manager that starts plug-ins on their threads, the proxy every call to a
// plug-in goes through, and the plug-in's context.
//
// A page never holds a plug-in. The manager (agent's main thread) reads the plug-in's description,
// picks its thread by key and has that thread build the handler, its context and a proxy; the
// marshalled proxy is cached per requested GUID. On the plug-in's thread the proxy delivers
// OnPluginStart once, checks the page's session (the extra last argument) against the data file,
// runs calls of data plug-ins in a transaction on a connection lent by the data manager, publishes
// the call's catalog journal after a commit, and dispatches by name over the handler and the
// objects the plug-in published.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../core/sysobj/aggregated.h"
#include "VeltraneServer.h"
#include "VltBase.h"
#include "dataagent.h"
#include "msxml.h"
#include "threads.h"

namespace server {

inline constexpr char16_t kDataThreadKey[] = u"{00000000-0000-0000-0001-000000000001}";
inline constexpr char16_t kSafePluginGuid[] = u"{00000000-0000-0000-0001-000000000002}";

// What the host reads of a plug-in's description for one requested GUID.
struct PluginDescription {
  std::u16string progId;
  bool handleData = false;
  bool needDataEvent = false;
  bool autorun = false;
  std::u16string pluginGuid;
  std::u16string rootPath;
  LONG fileVersion = 0;
  std::u16string threadRef;
  bool checkError = true;
  bool main = false;  // the request named the plug-in, not one of its threads
  // The classes the plug-in may have created by ProgID ("objects/object/@progid").
  std::set<std::u16string> objectClasses;
};

// The description of guid under the configuration's plugins element: its plug-in node, else a
// thread node. E_FAIL when neither has that GUID (compared exactly).
HRESULT ReadPluginDescription(IDispatch* pluginsNode, std::u16string_view guid, PluginDescription& out);
// A description attribute as a Boolean ("true", "false", numbers), def when missing or unreadable.
bool ReadDescriptionBool(IXMLDOMNode* node, const char16_t* xpath, bool def);
// The key of the thread that hosts a request.
std::u16string PluginThreadKey(const PluginDescription& d, std::u16string_view requested);
// ProgIDs compare as the class registry does: without regard to case.
bool ClassAllowed(const std::set<std::u16string>& allowed, std::u16string_view progId);
// Every class that some description under the plugins element allows (checked plug-ins only):
// what the agent's remote object may create.
void SetRemoteObjectClasses(IDispatch* pluginsNode);
bool RemoteObjectClassAllowed(std::u16string_view progId);
// The item types' classes of every checked description ("entities/entity/@class"): the catalog
// makes them, in any data plug-in's context, for the items of their plug-ins.
bool EntityClassAllowed(std::u16string_view progId);

class CPluginContext;

class CPluginProxy final : public atl::Object<CPluginProxy, IPluginProxy, IDisposable, ISupportErrorInfo>,
                           public vlt::sysobj::CAggregatedObjects {
 public:
  HRESULT Initialize(const PluginDescription& d, IPluginHost* host, std::u16string threadGuid);
  void FinalRelease();

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* n) override;
  HRESULT GetTypeInfo(UINT i, LCID lcid, ITypeInfo** ti) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;
  // IDisposable: the thread ends.
  HRESULT Dispose() override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

  const PluginDescription& Description() const { return d_; }
  const std::u16string& ThreadGuid() const { return threadGuid_; }
  bool DataOpen() const { return dataOpen_; }
  const std::u16string& DataSession() const { return dataSession_; }
  bool Started() const { return started_; }
  IPluginHost* Host() const { return host_; }
  CComPtr<IDispatch> Published(std::u16string_view name);
  HRESULT Publish(std::u16string_view name, IDispatch* object, bool atEnd) { return AddObject(name, object, atEnd); }
  void Unpublish(std::u16string_view name) { RemoveObject(name); }

 protected:
  bool LookupObject(std::u16string_view objectName, CComPtr<IDispatch>& object) override;
  HRESULT ResolveName(std::u16string_view key, DWORD flags, Resolved& out) override;
  HRESULT ResolveDefaultMember(Resolved& out) override;
  HRESULT BeforeInvoke(const Resolved& target, IDispatchEx* objectEx, LCID lcid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO* excep, IServiceProvider* caller, UINT* argErr,
                       bool& handled) override;

 private:
  HRESULT EnsureStarted();
  HRESULT Deliver(const char16_t* event, bool inTransaction);
  HRESULT Check(const std::u16string& session, bool waiting, bool pageCall);
  void ReleaseConnection();
  void MarkDataClosed();
  HRESULT CallPlugin(IDispatch* object, DISPID member, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excep, UINT* argErr);
  HRESULT BuiltinCall(DISPPARAMS* params, VARIANT* result);
  HRESULT BuiltinCallA(DISPPARAMS* params, VARIANT* result);
  HRESULT BuiltinAddObject(DISPPARAMS* params);
  HRESULT BuiltinRemoveObject(DISPPARAMS* params);
  HRESULT BuiltinInvokeDataClose(DISPPARAMS* params);
  CVeskDataAgent* CurrentAgent() const;

  CComPtr<IDispatch> handler_;
  CComPtr<IPluginEvents> events_;
  CComPtr<CPluginContext> context_;
  IPluginHost* host_ = nullptr;
  PluginDescription d_;
  std::u16string threadGuid_;
  bool started_ = false;
  bool dataOpen_ = false;
  std::u16string dataSession_;
  bool connected_ = false;  // a connection of the data manager is lent to the current call
};

// The plug-in's context (a proxy's, or the data manager's maintenance context without a proxy).
class CPluginContext final : public atl::Object<CPluginContext, atl::IDispatchImpl<IPluginContext>, ISupportErrorInfo> {
 public:
  HRESULT FinalConstruct();
  void FinalRelease();
  HRESULT Initialize(IPluginHost* host, CPluginProxy* proxy, CVeskDataAgent* agent);
  void Uninitialize();
  // Around each call of a data plug-in: a data agent of its own for the call.
  HRESULT Enter();
  void Leave();
  CVeskDataAgent* CurrentAgent() const { return current_; }
  // After every call and event: OnEndPage of the objects the server made meanwhile.
  void OnEndPage();
  // The data session closed: the data page helper goes.
  void DropDataHelper();
  // OnPluginStop: both page helpers go.
  void DropHelpers();
  // Server.CreateObject with the allow-list check; internal = the host's own classes.
  HRESULT CreateServerObject(std::u16string_view progId, bool internal, IDispatch** out);
  HRESULT MapPath(std::u16string_view path, std::u16string& out);
  CPluginProxy* Proxy() const { return proxy_; }

  HRESULT get_Options(IDispatch** p) override;
  HRESULT get_Session(IDispatch** p) override;
  HRESULT get_Server(IDispatch** p) override;
  HRESULT get_VeskData(IDispatch** p) override;
  HRESULT get_Config(IDispatch** p) override;
  HRESULT get_Language(IDispatch** p) override;
  HRESULT get_Event(IDispatch** p) override;
  HRESULT get_Catalog(IDispatch** p) override;
  HRESULT AddObject(BSTR name, VARIANT object) override;
  HRESULT RemoveObject(BSTR name) override;
  HRESULT GetObject(BSTR name, IDispatch** p) override;
  HRESULT get_IsMainThread(VARIANT_BOOL* p) override;
  HRESULT get_ThreadGuid(BSTR* p) override;
  HRESULT get_PluginGuid(BSTR* p) override;
  HRESULT get_o(IDispatch** p) override;
  HRESULT get_o_data(IDispatch** p) override;
  HRESULT InterfaceSupportsErrorInfo(REFIID) override { return S_OK; }

 private:
  bool CheckedPluginAllows(const std::u16string& progId);

  CComPtr<IDispatch> session_;
  CComPtr<IServer> server_;
  CComPtr<IDispatch> event_;
  CComPtr<IDispatch> config_;
  CComPtr<IDispatch> language_;
  CComPtr<IDispatch> catalog_;
  CComPtr<IDispatch> pageHelper_;
  CComPtr<IDispatch> dataPageHelper_;
  CPluginProxy* proxy_ = nullptr;  // the owner
  IPluginHost* host_ = nullptr;
  bool maintenance_ = false;
  CComPtr<CVeskData> data_;
  CComPtr<CVeskDataAgent> current_;
  std::vector<CComPtr<CVeskDataAgent>> stack_;
  std::vector<CComPtr<IDispatch>> created_;  // most recent first
};

// The maintenance context the data manager checks a data file with (no proxy, a fixed agent).
HRESULT CreateMaintenanceContext(IUnknown* agentContext, CVeskDataAgent* agent, IDispatch** out);

// One per agent context, on its main thread.
class CPluginManager {
 public:
  // addThread: the agent context's thread list (threads that started).
  CPluginManager(IPluginHost* host, std::function<void(IActiveThread*)> addThread);
  ~CPluginManager();
  CPluginManager(const CPluginManager&) = delete;
  CPluginManager& operator=(const CPluginManager&) = delete;

  // The proxy of guid (already a pooled thread's GUID); with create false only a running one.
  HRESULT GetProxy(std::u16string_view guid, bool create, IDispatch** proxy, CPluginProxy** object = nullptr);
  // InvokeDataClose(session) on every proxy of a data plug-in that wants data events.
  void InvokeDataClose(const std::u16string& session);
  size_t ThreadCount() const { return threads_.size(); }
  // The id of the thread of a key (0 when none runs).
  DWORD ThreadIdOf(std::u16string_view key) const {
    auto it = threads_.find(std::u16string(key));
    return it == threads_.end() ? 0 : it->second->ThreadId();
  }

 private:
  IPluginHost* host_;
  std::function<void(IActiveThread*)> addThread_;
  std::map<std::u16string, std::unique_ptr<CProxyThread>> threads_;
  std::vector<std::unique_ptr<CProxyThread>> abandoned_;
  std::map<std::u16string, std::u16string> threadOf_;
  std::map<std::u16string, CComPtr<IDispatch>> proxies_;
  std::map<std::u16string, CPluginProxy*> objects_;
  // Builds in flight, by plug-in: a request that arrives while one waits shares its build.
  struct PendingProxy;
  std::map<std::u16string, std::shared_ptr<PendingProxy>> pending_;
  HRESULT Finish(const std::u16string& guid, PendingProxy& p);
  HRESULT Cached(const std::u16string& guid, IDispatch** proxy, CPluginProxy** object);
};

// The "AutoRun" thread: input 0 is the agent; creates the autorun object on message 1044, tells
// it of data-state changes on 1045 and of a coming close on 1046, and stops it when the thread ends.
class CAutoRunThread : public CComThread {
 public:
  CAutoRunThread() : CComThread(u"AutoRun") {}

 protected:
  bool OnInit() override;
  int HandleMessage(const MSG& msg) override;
  bool Dispose() override;

 private:
  CComPtr<IUnknown> autorun_;
};

// Tells this process's "AutoRun" thread that the data file's state may have changed. The data
// manager calls it on every open and close: the items must hear of a file opened after the agent
// started even where the event service delivers nothing to the thread's subscription.
void NotifyAutorunDataState();
// Tells this process's "AutoRun" thread that the open data file is about to close and waits
// (serving calls meanwhile) until its items have heard of the close: what they write back then
// still reaches the file. False when no autorun thread answered (none runs, or it is the caller).
bool NotifyAutorunDataClosing();

}  // namespace server
