// The mini component: its functions reach the component through an OwnerRelay.
#include "behaviors/minicomponent.h"

#include "behaviors/owner_relay.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

using MiniRelay = OwnerRelay<CMiniComponent>;

HRESULT CMiniComponent::MiniCallback(VARIANT arg, VARIANT context, IUnknown* instance, VARIANT*) {
  return atl::guard([&] {
    CMiniComponent* owner = MiniRelay::Of(instance);
    CComPtr<IDispatch> element = QueryDispatchIn(arg);
    if (!owner || !element) return;
    switch (vltbase::VariantToLong(context, -1)) {
      case 0: owner->OnMiniClick(element); break;
      case 1: owner->OnMiniMouseOver(element); break;
      case 2: owner->OnMiniMouseOut(element); break;
      default: break;
    }
  });
}

CMiniComponent::~CMiniComponent() { MiniRelay::Cut(relay_); }

void CMiniComponent::AttachEvents(IDispatch* package) {
  if (relay_) return;
  Package pkg(package);
  CComPtr<IUnknown> relay = MiniRelay::Make(this);
  for (LONG k = 0; k < 3; ++k) ids_[k] = pkg.AppendFunction(pkg.Delegate(relay, &MiniCallback, I4(k)));
  relay_ = relay;
  package_ = package;
}

void CMiniComponent::DetachEvents() {
  if (!relay_) return;
  MiniRelay::Cut(relay_);
  if (package_) Package(package_).RemoveFunctions({&ids_[0], &ids_[1], &ids_[2]});
  package_.Release();
}

void CMiniComponent::OnMiniMouseOver(IDispatch* element) {
  if (package_) atl::check(Package(package_).Dom()->AddCssClass(element, CComBSTR(u"general_hover")));
}
void CMiniComponent::OnMiniMouseOut(IDispatch* element) {
  if (package_) atl::check(Package(package_).Dom()->RemoveCssClass(element, CComBSTR(u"general_hover")));
}

}  // namespace vlt::behaviors
