// The mini component: its functions hold a relay with a plain pointer back to the component,
// cut when the component detaches, so markup left behind calls nothing that is gone.
#include "behaviors/minicomponent.h"

#include "behaviors/services.h"

namespace vlt::behaviors {

class CMiniComponent::Relay : public atl::Object<Relay, IUnknown> {
 public:
  CMiniComponent* owner = nullptr;
  static HRESULT Callback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<Relay> self = static_cast<Relay*>(instance);
      CComPtr<IDispatch> element = QueryDispatchIn(arg);
      if (!self->owner || !element) return;
      switch (vltbase::VariantToLong(context, -1)) {
        case 0: self->owner->OnMiniClick(element); break;
        case 1: self->owner->OnMiniMouseOver(element); break;
        case 2: self->owner->OnMiniMouseOut(element); break;
        default: break;
      }
    });
  }
};

CMiniComponent::~CMiniComponent() {
  if (relay_) static_cast<Relay*>(relay_.p)->owner = nullptr;
}

void CMiniComponent::AttachEvents(IDispatch* package) {
  if (relay_) return;
  Package pkg(package);
  CComPtr<Relay> relay = atl::make<Relay>();
  relay->owner = this;
  CComPtr<IDispatch> sys = pkg.Sys();
  for (LONG k = 0; k < 3; ++k) {
    CComPtr<IDispatch> fn = pkg.Delegate(relay, &Relay::Callback, I4(k));
    ids_[k] = vltbase::VariantToLong(Call(sys, u"AppendFunction", {Var(fn)}));
  }
  relay_ = static_cast<IUnknown*>(relay.p);
  package_ = package;
}

void CMiniComponent::DetachEvents() {
  if (!relay_) return;
  static_cast<Relay*>(relay_.p)->owner = nullptr;
  relay_.Release();
  if (package_) {
    CComPtr<IDispatch> sys = Package(package_).Sys();
    for (LONG& id : ids_) {
      if (id) Call(sys, u"RemoveFunction", {I4(id)});
      id = 0;
    }
  }
  package_.Release();
}

void CMiniComponent::OnMiniMouseOver(IDispatch* element) {
  if (package_) atl::check(Package(package_).Dom()->AddCssClass(element, CComBSTR(u"general_hover")));
}
void CMiniComponent::OnMiniMouseOut(IDispatch* element) {
  if (package_) atl::check(Package(package_).Dom()->RemoveCssClass(element, CComBSTR(u"general_hover")));
}

}  // namespace vlt::behaviors
