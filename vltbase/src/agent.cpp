#include "vltbase/agent.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <vector>

#include "atl/dispatch.h"
#include "atl/object.h"
#include "com/internal/activation.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/clock.h"
#include "win32/files.h"
#include "win32/registry.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace vltbase {

namespace {
std::atomic<int> g_inAgentOverride{-1};  // -1: ask the program's path
}  // namespace

HRESULT RetryWhileBusy(const std::function<HRESULT()>& fn, const BusyRetryLimits& limits) {
  const std::uint64_t start = vlt::win32::clock_now();
  for (unsigned attempt = 1;; ++attempt) {
    HRESULT hr = fn();
    // RETRYLATER: its class object's apartment was inside a call of its own when it was activated.
    if (hr != VLT_E_AGENT_BUSY && hr != RPC_E_CALL_REJECTED && hr != RPC_E_SERVERCALL_RETRYLATER) return hr;
    if (attempt >= limits.attempts || vlt::win32::clock_now() - start >= limits.milliseconds)
      return atl::SetErrorInfoText(hr, u"The agent stayed busy; try again later");
    Sleep(0);
  }
}

namespace {
constexpr CLSID kMessageFilterClsid = "6ED6971D-2B9E-48BC-9A58-1FFC7CF9385D"_guid;
}  // namespace

ThreadMessageFilter::ThreadMessageFilter(bool serveWhileWaiting) {
  if (FAILED(CoCreateInstance(kMessageFilterClsid, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&filter_))))
    return;
  InvokeDispatchByName(kInvokeMethod, false, nullptr, filter_, u"Register");
  InvokeDispatchByName(kInvokePut, false, nullptr, filter_, u"HandleTopLevelCallPending", {CComVariant(serveWhileWaiting)});
}

ThreadMessageFilter::~ThreadMessageFilter() {
  if (filter_) InvokeDispatchByName(kInvokeMethod, false, nullptr, filter_, u"UnRegister");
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

namespace {
constexpr char16_t kOpeningKey[] = u"Software\\Veltrane";
constexpr char16_t kOpeningValue[] = u"DataFileOpening";
}  // namespace

void CountDataFileOpening() {
  // Not atomic across processes: only one agent of a user gets a file open (its mutex), so an
  // increment lost to a second, refused one changes nothing a client acts on.
  if (vlt::reg::create_key(HKEY_CURRENT_USER, kOpeningKey) != ERROR_SUCCESS) return;
  DWORD next = DataFileOpening() + 1;
  vlt::reg::set_dword(HKEY_CURRENT_USER, kOpeningKey, kOpeningValue, next ? next : 1);
}

DWORD DataFileOpening() { return vlt::reg::get_dword(HKEY_CURRENT_USER, kOpeningKey, kOpeningValue).value_or(0); }

std::u16string LastOpenedDataFile() {
  return vlt::reg::get_string(HKEY_CURRENT_USER, kOpeningKey, kCurrentDataFileValue).value_or(u"");
}

void OverrideRunningInAgent(std::optional<bool> inAgent) { g_inAgentOverride = inAgent ? (*inAgent ? 1 : 0) : -1; }

bool IsRunningInAgent() {
  int forced = g_inAgentOverride;
  if (forced >= 0) return forced == 1;
  OLECHAR path[4096] = {};
  DWORD n = GetModuleFileNameW(nullptr, path, 4096);
  return n > 0 && IsAgentProgramPath(std::u16string_view(path, n));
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
  // A call by name whose failure keeps the callee's own code (a busy agent must stay busy).
  HRESULT Invoke(const char16_t* name, WORD kind, std::initializer_list<VARIANT> args, VARIANT* r) {
    if (!d_) return E_FAIL;
    return vltbase::InvokeByNameKeepingCode(d_, name, kind, args, r);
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

bool IsAgentGone(HRESULT hr) {
  return hr == RPC_E_DISCONNECTED || hr == CO_E_OBJNOTCONNECTED || hr == RPC_S_SERVER_UNAVAILABLE_HR ||
         hr == RPC_S_CALL_FAILED_DNE_HR;
}

HRESULT ReportAgentGone(HRESULT hr) { return IsAgentGone(hr) ? atl::SetErrorInfoText(hr, kAgentGoneText) : hr; }

bool IsDataFileRefusal(HRESULT hr) {
  return hr == VLT_E_SESSION_CHANGED || hr == VLT_E_NO_DATA_FILE || hr == VLT_E_DATA_MANAGER_BUSY;
}

namespace {

using Activation = std::function<HRESULT(REFIID, void**)>;

// One activation of the agent, by IAgent or, across processes, by its dispatch face.
HRESULT CreateAgent(CComPtr<IAgent>& agent, const Activation& activate) {
  // A busy agent may turn away its activation as well; that is retried like its other calls.
  HRESULT hr = RetryWhileBusy([&] {
    agent.Release();
    return activate(IAgent::iid, reinterpret_cast<void**>(&agent));
  });
  if (hr != E_NOINTERFACE) return FAILED(hr) ? hr : agent ? S_OK : E_NOINTERFACE;
  CComPtr<IDispatch> d;
  hr = RetryWhileBusy([&] {
    d.Release();
    return activate(IDispatch::iid, reinterpret_cast<void**>(&d));
  });
  if (FAILED(hr)) return hr;
  if (!d) return E_NOINTERFACE;
  CComPtr<CAgentByName> byName;
  hr = atl::CreateInstance(byName);
  if (FAILED(hr)) return hr;
  byName->Bind(d);
  agent = static_cast<IAgent*>(byName.p);
  return S_OK;
}

}  // namespace

HRESULT GetOwnAgentClassObject(IClassFactory** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!IsRunningInAgent()) return E_FAIL;
  HRESULT hr = vlt::com::find_registered_class_object(kAgentClsid, CLSCTX_LOCAL_SERVER, IClassFactory::iid,
                                                      reinterpret_cast<void**>(out));
  return FAILED(hr) ? E_FAIL : hr;
}

HRESULT ConnectAgent(IAgent** out) {
  if (out) *out = nullptr;
  // An agent that was quitting when it was reached ends under its caller (its calls answer that it
  // is gone): a new one is reached instead, for as long as busy answers are retried.
  const BusyRetryLimits limits;
  const std::uint64_t start = vlt::win32::clock_now();
  for (unsigned attempt = 1;; ++attempt) {
    CComPtr<IAgent> agent;
    Activation activate = [](REFIID riid, void** ppv) {
      return CoCreateInstance(kAgentClsid, nullptr, CLSCTX_LOCAL_SERVER, riid, ppv);
    };
    if (IsRunningInAgent()) {
      // Inside the agent only the agent itself is reached, through its own class object: once it
      // has withdrawn that (it quits), an activation would start a second agent nobody attaches.
      CComPtr<IClassFactory> own;
      if (FAILED(GetOwnAgentClassObject(&own))) return E_FAIL;
      // Its busy answer then means it is quitting, which no retry outlives: waiting it out kept
      // this thread from ending for the whole retry bound and failed the agent's orderly end.
      activate = [own](REFIID riid, void** ppv) {
        HRESULT hr = own->CreateInstance(nullptr, riid, ppv);
        return hr == VLT_E_AGENT_BUSY ? E_FAIL : hr;
      };
    }
    HRESULT hr = CreateAgent(agent, activate);
    if (SUCCEEDED(hr) && IsRunningInAgent()) {
      // Inside the agent a connection is only made while an outside client is attached.
      LONG count = 0;
      HRESULT counted = agent->get_AttachCount(&count);
      if (IsAgentGone(counted)) hr = counted;
      else if (FAILED(counted) || count == 0) return E_FAIL;
    }
    if (SUCCEEDED(hr)) hr = StartAgentWithRetry(agent);
    if (IsAgentGone(hr)) {
      if (attempt < limits.attempts && vlt::win32::clock_now() - start < limits.milliseconds) {
        Sleep(0);
        continue;
      }
      return atl::SetErrorInfoText(hr, u"The agent ended while it was reached each time; try again later");
    }
    if (FAILED(hr)) return hr;
    if (out) *out = agent.Detach();
    return S_OK;
  }
}

}  // namespace vltbase
