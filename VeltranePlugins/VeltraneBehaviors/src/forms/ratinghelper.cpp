// The star machinery: three script functions that reach the helper through an OwnerRelay, the
// preview under the cursor and the display of a rating. The stars are the container's elements,
// whatever their tag; its text is none.
#include "behaviors/ratinghelper.h"

#include "behaviors/owner_relay.h"
#include "behaviors/services.h"

namespace vlt::behaviors {

using RatingRelay = OwnerRelay<CRatingHelper>;

HRESULT CRatingHelper::RatingCallback(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT*) {
  return atl::guard([&]() -> HRESULT {
    CRatingHelper* owner = RatingRelay::Of(instance);
    if (!owner) return S_OK;
    CComPtr<IUnknown> keep = static_cast<IUnknown*>(owner);
    return owner->Dispatch(a1, a2, vltbase::VariantToLong(context, -1));
  });
}

namespace {
// The stars of a container: its child elements, in order.
std::vector<CComPtr<IDispatch>> Stars(IDispatch* container) {
  std::vector<CComPtr<IDispatch>> out;
  CComPtr<IDispatch> kids = QueryDispatchIn(Prop(container, u"childNodes"));
  if (!kids) return out;
  LONG n = PropLong(kids, u"length", 0);
  for (LONG i = 0; i < n; ++i) {
    CComPtr<IDispatch> c = QueryDispatchIn(Call(kids, u"item", {I4(i)}));
    if (c && PropLong(c, u"nodeType", 0) == 1) out.push_back(c);
  }
  return out;
}
}  // namespace

CRatingHelper::~CRatingHelper() { RatingRelay::Cut(relay_); }

void CRatingHelper::AttachEvents(IDispatch* package) {
  if (package_) return;
  Package pkg(package);
  relay_ = RatingRelay::Make(this);
  package_ = package;
  LONG* ids[] = {&clickFuncId_, &mouseOverFuncId_, &mouseOutFuncId_};
  for (LONG k = 0; k < 3; ++k) *ids[k] = pkg.AppendFunction(pkg.DelegateN(2, relay_, reinterpret_cast<void*>(&RatingCallback), I4(k)));
}

void CRatingHelper::DetachEvents() {
  RatingRelay::Cut(relay_);
  if (package_) Package(package_).RemoveFunctions({&clickFuncId_, &mouseOverFuncId_, &mouseOutFuncId_});
  package_.Release();
}

bool CRatingHelper::RatingChangesRefused() const { return PackageRestricted(package_); }

HRESULT CRatingHelper::Dispatch(const VARIANT& first, const VARIANT& second, LONG context) {
  Package pkg(package_);
  if (CComPtr<IDispatch> event = QueryDispatchIn(Prop(pkg.Window(), u"event"))) {
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
  }
  CComPtr<IDispatch> container = QueryDispatchIn(first);
  if (!container) return S_OK;
  switch (context) {
    case 0: OnClick(container, second); break;
    case 1: OnMouseOver(container, second); break;
    case 2: OnMouseOut(container, second); break;
    default: break;
  }
  return S_OK;
}

void CRatingHelper::OnClick(IDispatch* container, const VARIANT& second) {
  // No rating change starts on a restricted page.
  if (RatingChangesRefused()) return;
  LONG old = GetRating(container, second);
  LONG now = RatingAtCursor(container);
  if (now != old) SetRating(container, second, now);
}

void CRatingHelper::OnMouseOver(IDispatch* container, const VARIANT&) { PreviewAtCursor(container); }

void CRatingHelper::OnMouseOut(IDispatch* container, const VARIANT& second) {
  Package pkg(package_);
  CComPtr<IDispatch> event = QueryDispatchIn(Prop(pkg.Window(), u"event"));
  VARIANT_BOOL out = VARIANT_TRUE;
  if (event)
    out = vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOut", {Var(container), Var(event)}), true)
              ? VARIANT_TRUE
              : VARIANT_FALSE;
  if (out) ShowRating(container, GetRating(container, second));
}

namespace {
bool UnderCursor(const Package& pkg, IDispatch* star, IDispatch* pos) {
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  CComPtr<IDispatch> bounds;
  atl::check(dom->GetBounds(star, &bounds));
  VARIANT_BOOL in = VARIANT_FALSE;
  atl::check(dom->PointInBounds(pos, bounds, &in));
  return in != VARIANT_FALSE;
}
}  // namespace

LONG CRatingHelper::RatingAtCursor(IDispatch* container) {
  Package pkg(package_);
  CComPtr<IDispatch> pos = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  if (!pos) return 0;
  LONG k = 0;
  for (auto& star : Stars(container)) {
    ++k;
    if (UnderCursor(pkg, star, pos)) return k;
  }
  return 0;
}

void CRatingHelper::PreviewAtCursor(IDispatch* container) {
  Package pkg(package_);
  CComPtr<IDispatch> pos = QueryDispatchIn(Call(pkg.Root(), u"getCursorPos"));
  auto stars = Stars(container);
  size_t hit = stars.size();
  for (size_t i = 0; pos && i < stars.size(); ++i)
    if (UnderCursor(pkg, stars[i], pos)) {
      hit = i;
      break;
    }
  for (size_t i = 0; i < stars.size(); ++i)
    Put(stars[i], u"src", CComVariant(hit == stars.size() || i <= hit ? kFilledStar : kEmptyStar));
}

void CRatingHelper::ShowRating(IDispatch* container, LONG rating) {
  LONG k = 0;
  for (auto& star : Stars(container)) {
    ++k;
    Put(star, u"src", CComVariant(k <= rating ? kFilledStar : kEmptyStar));
  }
}

}  // namespace vlt::behaviors
