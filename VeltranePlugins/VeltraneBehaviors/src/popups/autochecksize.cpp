// The periodic size check. The timer's delegate holds a small object of its own rather than the
// owner, which has no COM identity here and may be gone by the time a late tick is delivered.
#include "behaviors/autochecksize.h"

#include "behaviors/services.h"

namespace vlt::behaviors {

struct CheckSizeTick : atl::Object<CheckSizeTick, IUnknown> {
  CAutoCheckSize* owner = nullptr;
  static HRESULT Callback(VARIANT, VARIANT, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<CheckSizeTick> self = static_cast<CheckSizeTick*>(instance);
      if (self->owner) self->owner->OnCheckSize(self->owner->value_);
    });
  }
};

void CAutoCheckSize::Start(IDispatch* package, const VARIANT& value) {
  if (tick_) return;
  Package pkg(package);
  CComPtr<CheckSizeTick> tick = atl::make<CheckSizeTick>();
  if (!tick) throw atl::com_error(E_OUTOFMEMORY);
  tick->owner = this;
  CComPtr<IDispatch> callback = pkg.Delegate(tick, &CheckSizeTick::Callback);
  timer_ = vltbase::VariantToLong(Call(pkg.Member(u"Timer"), u"setInterval", {Var(callback), I4(500)}));
  package_ = package;
  value_ = value;
  tick_ = static_cast<IUnknown*>(tick.p);
  tickObject_ = tick;
}

void CAutoCheckSize::Stop() noexcept {
  if (!tick_) return;
  tickObject_->owner = nullptr;
  tickObject_ = nullptr;
  tick_.Release();
  CComVariant timer;
  if (package_ && SUCCEEDED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &timer, package_, u"Timer")))
    if (CComPtr<IDispatch> t = QueryDispatchIn(timer))
      vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, t, u"clearInterval", {I4(timer_)});
  timer_ = 0;
  package_.Release();
  value_.Clear();
}

}  // namespace vlt::behaviors
