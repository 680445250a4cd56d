// The star machinery: three script functions over a relay that holds a plain pointer back to the
// helper (cut when it detaches), the preview under the cursor and the display of a rating. The
// stars are the container's elements, whatever their tag; its text is none.
#include "behaviors/ratinghelper.h"

#include "behaviors/services.h"

namespace vlt::behaviors {

class CRatingHelper::Relay : public atl::Object<Relay, IUnknown> {
 public:
  CRatingHelper* owner = nullptr;
  static HRESULT Callback(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&]() -> HRESULT {
      CComPtr<Relay> self = static_cast<Relay*>(instance);
      if (!self->owner) return S_OK;
      CComPtr<IUnknown> keep = static_cast<IUnknown*>(self->owner);
      return self->owner->Dispatch(a1, a2, vltbase::VariantToLong(context, -1));
    });
  }
};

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

CRatingHelper::~CRatingHelper() {
  if (relay_) static_cast<Relay*>(relay_.p)->owner = nullptr;
}

void CRatingHelper::AttachEvents(IDispatch* package) {
  if (package_) return;
  Package pkg(package);
  CComPtr<Relay> relay = atl::make<Relay>();
  relay->owner = this;
  relay_ = static_cast<IUnknown*>(relay.p);
  package_ = package;
  CComPtr<IDispatch> sys = pkg.Sys();
  LONG* ids[] = {&clickFuncId_, &mouseOverFuncId_, &mouseOutFuncId_};
  for (LONG k = 0; k < 3; ++k) {
    CComPtr<IDispatch> fn = pkg.DelegateN(2, relay, reinterpret_cast<void*>(&Relay::Callback), I4(k));
    *ids[k] = vltbase::VariantToLong(Call(sys, u"AppendFunction", {Var(fn)}));
  }
}

void CRatingHelper::DetachEvents() {
  if (relay_) static_cast<Relay*>(relay_.p)->owner = nullptr;
  relay_.Release();
  if (package_) {
    CComPtr<IDispatch> sys = Package(package_).Sys();
    for (LONG* id : {&clickFuncId_, &mouseOverFuncId_, &mouseOutFuncId_}) {
      if (*id) Call(sys, u"RemoveFunction", {I4(*id)});
      *id = 0;
    }
  }
  package_.Release();
}

bool CRatingHelper::RatingChangesRefused() const {
  if (!package_) return true;
  CComPtr<IDispatch> page = QueryDispatchIn(Prop(package_, u"page"));
  if (!page) return true;
  return vltbase::VariantToBool(Prop(page, u"Restricted"), true);
}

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
