// The delay manager: delayed single calls of a delegate, restartable, on the page's window timers.
#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "mshtml/window.h"

namespace vlt::behaviors {

class CDelay : public atl::Object<CDelay, atl::IDispatchImpl<IDelay>> {
 public:
  void Setup(std::weak_ptr<vlt::html::Window> window, IDispatch* callback, LONG timeout) {
    window_ = std::move(window);
    callback_ = callback;
    timeout_ = timeout;
  }
  void FinalRelease() { Stop(); }
  HRESULT Start(VARIANT vTimeout) override {
    return atl::guard([&]() -> HRESULT {
      Stop();
      if (!callback_) return E_FAIL;
      auto w = window_.lock();
      if (!w) return E_FAIL;
      LONG ms = vltbase::VariantToLong(vTimeout, timeout_);
      // The timer holds the delay only weakly: a disposed or released delay never fires.
      auto alive = alive_;
      CDelay* self = this;
      timer_ = w->set_timeout([alive, self] {
        if (!*alive) return;
        CComPtr<IDelay> keep = self;
        self->timer_ = 0;
        CComPtr<IDispatch> cb = self->callback_;
        vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, cb, nullptr);
      }, ms < 0 ? 0 : ms);
      return S_OK;
    });
  }
  HRESULT Stop() override {
    if (timer_)
      if (auto w = window_.lock()) w->clear_timeout(timer_);
    timer_ = 0;
    return S_OK;
  }
  HRESULT Dispose() override {
    Stop();
    *alive_ = false;
    alive_ = std::make_shared<bool>(false);
    callback_.Release();
    return S_OK;
  }
  ~CDelay() override { *alive_ = false; }

 private:
  std::weak_ptr<vlt::html::Window> window_;
  CComPtr<IDispatch> callback_;
  LONG timeout_ = 0;
  long timer_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class CDelayManager : public CBehaviorImpl<CDelayManager, IDelayManager> {
 public:
  static constexpr char16_t kBehaviorName[] = u"DelayManager";
  HRESULT CreateDelay(IDispatch* pDelegate, LONG nTimeout, IDispatch** result) override {
    if (!result) return E_POINTER;
    *result = nullptr;
    return atl::guard([&]() -> HRESULT {
      if (!pDelegate) return E_INVALIDARG;
      std::shared_ptr<vlt::html::Window> w = WindowOfPackage(package());
      if (!w) return atl::SetErrorInfoText(E_FAIL, u"the delay manager has no window");
      CComPtr<CDelay> d = atl::make<CDelay>();
      if (!d) return E_OUTOFMEMORY;
      d->Setup(w, pDelegate, nTimeout);
      return d->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(result));
    });
  }
};

HRESULT CreateDelayManager(IUnknown* outer, REFIID riid, void** ppv) {
  return atl::CreateAndQuery<CDelayManager>(outer, riid, ppv);
}

std::shared_ptr<vlt::html::Window> WindowOfPackage(IDispatch* package) {
  if (!package) return nullptr;
  CComVariant w;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &w, package, u"Window")) || w.vt != VT_DISPATCH ||
      !w.pdispVal)
    return nullptr;
  CComPtr<IHTMLNative> native;
  if (FAILED(w.pdispVal->QueryInterface(IHTMLNative::iid, reinterpret_cast<void**>(&native))) || !native) return nullptr;
  vlt::html::Window* win = native->window();
  return win ? win->shared_from_this() : nullptr;
}

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(DelayManager, vlt::behaviors::CDelayManager)
