// Config: the process-wide switches of the core library and the probes of the agent's and the
// data server's named mutexes. VeskEventProxy: the event bus as a restricted page sees it.
#include <unordered_set>

#include "atl/dispatch.h"
#include "atl/module.h"
#include "client.h"
#include "win32/sync.h"
#include "atl/setout.h"

namespace vlt::client {

namespace {
LONG volatile g_enableFrame = -1;
LONG volatile g_autoLogin = -1;
LONG volatile g_openExternalUrl = 0;

bool MutexHeld(const char16_t* name) {
  HANDLE h = OpenMutexW(READ_CONTROL, FALSE, name);
  if (!h) return false;
  CloseHandle(h);
  return true;
}

class CConfig final : public atl::Object<CConfig, atl::IDispatchImpl<IConfig>> {
 public:
  HRESULT get_EnableFrame(LONG* r) override { return Get(g_enableFrame, r); }
  HRESULT put_EnableFrame(LONG v) override { return InterlockedExchange(&g_enableFrame, v), S_OK; }
  HRESULT get_AutoLogin(LONG* r) override { return Get(g_autoLogin, r); }
  HRESULT put_AutoLogin(LONG v) override { return InterlockedExchange(&g_autoLogin, v), S_OK; }
  HRESULT get_OpenExternalURL(LONG* r) override { return Get(g_openExternalUrl, r); }
  HRESULT put_OpenExternalURL(LONG v) override { return InterlockedExchange(&g_openExternalUrl, v), S_OK; }
  HRESULT get_AgentStarted(VARIANT_BOOL* r) override {
    return atl::SetOut(r, MutexHeld(u"VeltraneAgent") ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT get_DataFileOpened(VARIANT_BOOL* r) override {
    return atl::SetOut(r, MutexHeld(vltbase::kDataFileMutex) ? VARIANT_TRUE : VARIANT_FALSE);
  }
  HRESULT get_DataFileOpening(LONG* r) override { return atl::SetOut(r, static_cast<LONG>(vltbase::DataFileOpening())); }

 private:
  static HRESULT Get(LONG volatile& v, LONG* r) { return atl::SetOut(r, InterlockedCompareExchange(&v, 0, 0)); }
};

class CVeskEventProxy final : public atl::Object<CVeskEventProxy, atl::IDispatchImpl<IVeskEventProxy>> {
 public:
  HRESULT Attach(IDispatch* eventObject) {
    eventObject_.Release();
    if (!eventObject) return E_POINTER;
    return eventObject->QueryInterface(IVeskEvent::iid, reinterpret_cast<void**>(&eventObject_));
  }
  HRESULT DelayMethod(IDispatch* params, VARIANT threadFlag, LONG* cookie) override {
    if (!cookie) return E_POINTER;
    *cookie = 0;
    if (!eventObject_) return E_POINTER;
    LONG c = 0;
    HRESULT hr = eventObject_->DelayMethod(params, threadFlag, &c);
    if (FAILED(hr)) return hr;
    if (c != 0) cookies_.insert(c);
    *cookie = c;
    return S_OK;
  }
  HRESULT AbortDelayMethod(LONG cookie) override {
    // Only what this page scheduled itself can be cancelled.
    if (cookies_.erase(cookie) && eventObject_) eventObject_->DeleteSubscription(cookie);
    return S_OK;
  }
  HRESULT DeleteSubscription(LONG cookie) override { return AbortDelayMethod(cookie); }

 private:
  std::unordered_set<LONG> cookies_;
  CComPtr<IVeskEvent> eventObject_;
};

}  // namespace

LONG AutoLoginSwitch() { return InterlockedCompareExchange(&g_autoLogin, 0, 0); }
LONG OpenExternalUrlSwitch() { return InterlockedCompareExchange(&g_openExternalUrl, 0, 0); }
LONG EnableFrameSwitch() { return InterlockedCompareExchange(&g_enableFrame, 0, 0); }

HRESULT CreateConfig(IConfig** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CConfig> c;
  HRESULT hr = atl::CreateInstance(c);
  if (FAILED(hr)) return hr;
  *out = c.Detach();
  return S_OK;
}

HRESULT CreateEventProxy(IDispatch* eventObject, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CVeskEventProxy> p;
  HRESULT hr = atl::CreateInstance(p);
  if (FAILED(hr)) return hr;
  hr = p->Attach(eventObject);
  if (FAILED(hr)) return hr;
  *out = static_cast<IVeskEventProxy*>(p.Detach());
  return S_OK;
}

}  // namespace vlt::client

VLT_OBJECT_ENTRY_AUTO(Config, vlt::client::CConfig)
VLT_OBJECT_ENTRY_AUTO(VeskEventProxy, vlt::client::CVeskEventProxy)
