// The network-change watcher: says whether the machine is connected and, once a listener was
// added, asks the platform every 2000 ms and calls every listener when the connection flags change.
#include <map>

#include "VltBase.h"
#include "atl/module.h"
#include "delegate.h"
#include "inet/wininet.h"
#include "net.h"
#include "timer.h"
#include "vltbase/invoke.h"

namespace vlt::net {
namespace {

constexpr LONG kPollInterval = 2000;

class CNetworkChange final : public atl::Object<CNetworkChange, atl::IDispatchImpl<INetworkChange>, IDisposable,
                                                ISupportErrorInfo, IProvideClassInfo> {
 public:
  void FinalRelease() {
    StopPolling();
    timerDelegate_.Release();
    listeners_.clear();
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == INetworkChange::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_NetworkChange, out); }

  void Init(IUnknown* root) { root_ = root; }

  HRESULT AddListener(IDispatch* callback, LONG* result) override {
    if (!result) return E_POINTER;
    *result = 0;
    if (!callback) return Error(u"AddListener needs a callback.", E_INVALIDARG, INetworkChange::iid);
    return atl::guard([&]() -> HRESULT {
      HRESULT hr = StartPolling();
      if (FAILED(hr)) return hr;
      LONG id = ++lastId_;
      listeners_[id] = callback;
      *result = id;
      return S_OK;
    });
  }

  HRESULT RemoveListener(LONG id) override {
    listeners_.erase(id);
    return S_OK;
  }

  HRESULT get_Connected(VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    DWORD flags = 0;
    *result = InternetGetConnectedState(&flags, 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  HRESULT get_Offline(VARIANT_BOOL* result) override {
    if (!result) return E_POINTER;
    DWORD flags = 0;
    InternetGetConnectedState(&flags, 0);
    *result = (flags & INTERNET_CONNECTION_OFFLINE) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // Stops the polling and lets go of the listeners and the root (the owner's cycle breaker).
  HRESULT Dispose() override {
    CComPtr<CNetworkChange> self(this);
    StopPolling();
    timerDelegate_.Release();
    listeners_.clear();
    root_.Release();
    return S_OK;
  }

 private:
  HRESULT StartPolling() {
    if (pollTimer_) return S_OK;
    lastFlags_ = 0;
    InternetGetConnectedState(&lastFlags_, 0);  // the first tick reports only a real change
    if (!timerDelegate_) {
      HRESULT hr = vlt::core::CreateDelegateVC(1, static_cast<IDisposable*>(this),
                                               reinterpret_cast<void*>(&CNetworkChange::OnTick), CComVariant(),
                                               &timerDelegate_);
      if (FAILED(hr)) return hr;
    }
    pollTimer_ = vlt::core::AddTimer(timerDelegate_, kPollInterval, false, reinterpret_cast<ULONG_PTR>(this));
    return pollTimer_ ? S_OK : E_FAIL;
  }

  void StopPolling() {
    if (!pollTimer_) return;
    LONG id = pollTimer_;
    pollTimer_ = 0;
    vlt::core::RemoveTimerOf(id, reinterpret_cast<ULONG_PTR>(this));
  }

  static HRESULT OnTick(VARIANT timerId, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CNetworkChange*>(static_cast<IDisposable*>(instance));
    CComPtr<CNetworkChange> keep(self);
    if (timerId.vt != VT_I4 || timerId.lVal != self->pollTimer_ || !self->pollTimer_) return S_OK;
    DWORD flags = 0;
    bool connected = InternetGetConnectedState(&flags, 0) != FALSE;
    if (flags == self->lastFlags_) return S_OK;
    self->lastFlags_ = flags;
    // A listener may add or remove listeners while it runs: call the ones present at the change.
    std::map<LONG, CComPtr<IDispatch>> listeners = self->listeners_;
    for (auto& [id, listener] : listeners)
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, listener, nullptr, {CComVariant(connected)});
    return S_OK;
  }

  CComPtr<IUnknown> root_;
  LONG lastId_ = 0;
  LONG pollTimer_ = 0;
  DWORD lastFlags_ = 0;
  std::map<LONG, CComPtr<IDispatch>> listeners_;
  CComPtr<IDispatch> timerDelegate_;
};

}  // namespace

HRESULT CreateNetworkChange(IUnknown* root, INetworkChange** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<CNetworkChange> w;
  HRESULT hr = atl::CreateInstance(w);
  if (FAILED(hr)) return hr;
  w->Init(root);
  return w->QueryInterface(INetworkChange::iid, reinterpret_cast<void**>(out));
}

}  // namespace vlt::net

VLT_OBJECT_ENTRY_AUTO(NetworkChange, vlt::net::CNetworkChange)
