// What a native helper's script functions and delegates hold of it: a relay with a plain pointer
// back, cut when the helper detaches or ends, so that markup or events left behind call nothing
// that is gone. A callback bound to the relay reaches the helper through Of.
#pragma once

#include "atl/object.h"

namespace vlt::behaviors {

template <class Owner>
class OwnerRelay final : public atl::Object<OwnerRelay<Owner>, IUnknown> {
 public:
  // A relay to `owner`, the instance its delegates are bound to.
  static CComPtr<IUnknown> Make(Owner* owner) {
    CComPtr<OwnerRelay> relay = atl::make<OwnerRelay>();
    relay->owner_ = owner;
    return CComPtr<IUnknown>(static_cast<IUnknown*>(relay.p));
  }
  // The owner a delegate's instance reaches; null once cut.
  static Owner* Of(IUnknown* relay) { return relay ? static_cast<OwnerRelay*>(relay)->owner_ : nullptr; }
  // Cuts the relay (when there is one) and lets go of it.
  static void Cut(CComPtr<IUnknown>& relay) {
    if (relay) static_cast<OwnerRelay*>(relay.p)->owner_ = nullptr;
    relay.Release();
  }

 private:
  Owner* owner_ = nullptr;
};

}  // namespace vlt::behaviors
