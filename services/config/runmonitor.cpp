// The run-monitor timer: ends its own process when a time-out runs out before Stop. It rides on
// the core library's per-thread timer, so it fires only on a thread that pumps messages.
#include <unistd.h>

#include "VeltraneCoreSysObj.h"
#include "VeltraneGeneral2.h"
#include "atl/module.h"
#include "services.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {
namespace {

// The exit status of a process ended by the time-out: a run that was cut short is a failure.
constexpr int kTimedOutStatus = 3;

class CRunMonitorTimer final : public atl::Object<CRunMonitorTimer, atl::IDispatchImpl<IRunMonitorTimer>, ISupportErrorInfo> {
 public:
  HRESULT FinalConstruct() {
    CoCreateInstance(kCoreAjaxTimer, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&timer_));
    return S_OK;  // without the timer Start fails when it is used
  }
  void FinalRelease() { Stop(); }

  HRESULT Start(LONG interval) override {
    return atl::guard([&] {
      atl::check(Stop());
      if (!timer_) atl::check(REGDB_E_CLASSNOTREG);
      CComPtr<IUnknown> sys;
      atl::check(CoCreateInstance(kCoreAjaxSystem, nullptr, CLSCTX_ALL, IUnknown::iid, reinterpret_cast<void**>(&sys)));
      CComQIPtr<IAjaxSystem_helper> helper(sys);
      if (!helper) atl::check(E_NOINTERFACE);
      // The delegate holds this object only while armed: clearTimeout lets it go.
      CComPtr<IDispatch> delegate;
      atl::check(helper->CreateDelegateVC1(static_cast<IDispatch*>(this), reinterpret_cast<LONGLONG>(&CRunMonitorTimer::Fire),
                                           vltbase::MissingVariant(), &delegate));
      CComVariant id;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &id, timer_, u"setTimeout",
                                               {CComVariant(delegate), CComVariant(interval)}));
      id_ = vltbase::VariantToLong(id, 0);
    });
  }

  HRESULT Stop() override {
    return atl::guard([&] {
      if (!id_) return;
      LONG id = id_;
      id_ = 0;
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, timer_, u"clearTimeout",
                                               {CComVariant(id)}));
    });
  }

  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IRunMonitorTimer::iid ? S_OK : S_FALSE; }

 private:
  static HRESULT Fire(VARIANT timerId, VARIANT, IUnknown* instance, VARIANT*) {
    auto* self = static_cast<CRunMonitorTimer*>(static_cast<IRunMonitorTimer*>(static_cast<IDispatch*>(instance)));
    if (!self->id_ || vltbase::VariantToLong(timerId, -1) != self->id_) return S_OK;
    self->id_ = 0;
    // Ends at once, as the time-out means; a non-zero status tells the parent it did not finish.
    _exit(kTimedOutStatus);
  }

  CComPtr<IDispatch> timer_;
  LONG id_ = 0;
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(RunMonitorTimer, services::CRunMonitorTimer)
