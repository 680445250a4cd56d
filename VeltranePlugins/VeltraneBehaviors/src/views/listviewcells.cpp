// The flag and star cells. Their script functions hold a relay with a plain pointer back to the
// cells, cut when they detach, so markup left in the page calls nothing that is gone.
#include "listviewcells.h"

#include "behaviors/services.h"

namespace vlt::behaviors {
namespace {

constexpr char16_t kFilledStar[] = u"vlt://images/FilledStar.gif";
constexpr char16_t kEmptyStar[] = u"vlt://images/EmptyStar.gif";

CComPtr<IDispatch> MakeDelegate2(IDispatch* package, IUnknown* instance, void* callback, const VARIANT& context) {
  CComVariant v = Prop(package, u"Sys2");
  CComPtr<IAjaxSystem_helper> sys2 = As<IAjaxSystem_helper>(v.vt == VT_UNKNOWN || v.vt == VT_DISPATCH ? v.punkVal : nullptr);
  if (!sys2) throw atl::com_error(E_FAIL, u"the object package has no Sys2");
  CComPtr<IDispatch> d;
  atl::check(sys2->CreateDelegateVC2(instance, reinterpret_cast<LONGLONG>(callback), context, &d));
  return d;
}

void CancelCurrentEvent(IDispatch* package) {
  CComVariant e;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &e, package, u"Event"))) return;
  if (CComPtr<IDispatch> event = ObjectOf(e)) {
    Put(event, u"returnValue", CComVariant(false));
    Put(event, u"cancelBubble", CComVariant(true));
  }
}

CComPtr<IDispatch> DataRead(IDispatch* package) {
  CComPtr<IDispatch> context = Package(package).Member(u"ClientContext");
  CComPtr<IDispatch> reader = ObjectOf(Prop(context, u"DataRead"));
  if (!reader) throw atl::com_error(E_FAIL, u"the page reads no items");
  return reader;
}

}  // namespace

class CListViewFlagCells::Relay : public atl::Object<Relay, IUnknown> {
 public:
  CListViewFlagCells* owner = nullptr;
  static HRESULT Callback(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT* result) {
    return atl::guard([&] {
      CComPtr<Relay> self = static_cast<Relay*>(instance);
      CListViewFlagCells* owner = self->owner;
      if (!owner) return;
      std::u16string what = Text(a2);
      if (what == u"icon") {
        CComVariant url(owner->GetFlagIconUrl(vltbase::VariantToLong(a1, 0)).c_str());
        if (result) VariantCopy(result, &url);
        return;
      }
      if (what == u"over") return;  // the tooltip comes with the shared flag helper
      CancelCurrentEvent(owner->flagPackage_);
      if (vltbase::VariantToLong(context, -1) == 0) owner->OnFlagClick(a1, a2);
      else owner->OnFlagContextMenu(a1, a2);
    });
  }
};

CListViewFlagCells::~CListViewFlagCells() {
  if (flagRelay_) static_cast<Relay*>(flagRelay_.p)->owner = nullptr;
}

void CListViewFlagCells::AttachFlagEvents(IDispatch* package) {
  if (flagRelay_) return;
  CComPtr<Relay> relay = atl::make<Relay>();
  relay->owner = this;
  CComPtr<IDispatch> sys = Package(package).Sys();
  for (LONG k = 0; k < 2; ++k) {
    CComPtr<IDispatch> fn = MakeDelegate2(package, relay, reinterpret_cast<void*>(&Relay::Callback), I4(k));
    flagIds_[k] = vltbase::VariantToLong(Call(sys, u"AppendFunction", {Var(fn)}));
  }
  flagRelay_ = static_cast<IUnknown*>(relay.p);
  flagPackage_ = package;
}

void CListViewFlagCells::DetachFlagEvents() {
  if (!flagRelay_) return;
  static_cast<Relay*>(flagRelay_.p)->owner = nullptr;
  flagRelay_.Release();
  if (flagPackage_) {
    CComPtr<IDispatch> sys = Package(flagPackage_).Sys();
    for (LONG& id : flagIds_) {
      if (id) Call(sys, u"RemoveFunction", {I4(id)});
      id = 0;
    }
  }
  flagPackage_.Release();
  icons_.clear();
  quickClick_ = -1;
}

std::u16string CListViewFlagCells::GetFlagIconUrl(LONG flagId) {
  if (flagId < 0) return {};
  if (flagId == 0) return u"vlt://images/flag/0.ico";
  auto it = icons_.find(flagId);
  if (it != icons_.end()) return it->second;
  std::u16string url;
  if (flagPackage_) url = Text(Call(DataRead(flagPackage_), u"GetRealFlagIcon", {I4(flagId)}));
  icons_.emplace(flagId, url);
  return url;
}

LONG CListViewFlagCells::GetQuickClickFlag() {
  if (quickClick_ == -1 && flagPackage_)
    quickClick_ = vltbase::VariantToLong(Call(DataRead(flagPackage_), u"GetQuickClickFlag"), -1);
  return quickClick_;
}

class CListViewRatingCells::Relay : public atl::Object<Relay, IUnknown> {
 public:
  CListViewRatingCells* owner = nullptr;
  static HRESULT Callback(VARIANT a1, VARIANT a2, VARIANT context, IUnknown* instance, VARIANT*) {
    return atl::guard([&] {
      CComPtr<Relay> self = static_cast<Relay*>(instance);
      if (!self->owner) return;
      CancelCurrentEvent(self->owner->ratingPackage_);
      CComPtr<IDispatch> container = ObjectOf(a1);
      if (container) self->owner->OnRatingCall(vltbase::VariantToLong(context, -1), container, a2);
    });
  }
};

CListViewRatingCells::~CListViewRatingCells() {
  if (ratingRelay_) static_cast<Relay*>(ratingRelay_.p)->owner = nullptr;
}

void CListViewRatingCells::AttachRatingEvents(IDispatch* package) {
  if (ratingRelay_) return;
  CComPtr<Relay> relay = atl::make<Relay>();
  relay->owner = this;
  CComPtr<IDispatch> sys = Package(package).Sys();
  for (LONG k = 0; k < 3; ++k) {
    CComPtr<IDispatch> fn = MakeDelegate2(package, relay, reinterpret_cast<void*>(&Relay::Callback), I4(k));
    ratingIds_[k] = vltbase::VariantToLong(Call(sys, u"AppendFunction", {Var(fn)}));
  }
  ratingRelay_ = static_cast<IUnknown*>(relay.p);
  ratingPackage_ = package;
}

void CListViewRatingCells::DetachRatingEvents() {
  if (!ratingRelay_) return;
  static_cast<Relay*>(ratingRelay_.p)->owner = nullptr;
  ratingRelay_.Release();
  if (ratingPackage_) {
    CComPtr<IDispatch> sys = Package(ratingPackage_).Sys();
    for (LONG& id : ratingIds_) {
      if (id) Call(sys, u"RemoveFunction", {I4(id)});
      id = 0;
    }
  }
  ratingPackage_.Release();
}

void CListViewRatingCells::OnRatingCall(int which, IDispatch* container, const VARIANT& second) {
  if (!ratingPackage_) return;
  if (which == 0) {
    LONG old = GetRating(container, second);
    LONG now = RatingAtCursor(container, false);
    if (now != old) SetRating(container, second, now);
  } else if (which == 1) {
    RatingAtCursor(container, true);
  } else if (which == 2) {
    Package pkg(ratingPackage_);
    CComVariant e;
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &e, ratingPackage_, u"Event"));
    bool out = true;
    if (CComPtr<IDispatch> event = ObjectOf(e))
      out = vltbase::VariantToBool(Call(pkg.Tools(), u"CheckEventOfMouseOut", {Var(container), Var(event)}), true);
    if (out) ShowRating(container, GetRating(container, second));
  }
}

// The 1-based star under the cursor (0 for none); with preview, stars up to it are filled.
LONG CListViewRatingCells::RatingAtCursor(IDispatch* container, bool preview) {
  Package pkg(ratingPackage_);
  CComPtr<IAjaxDomElement> dom = pkg.Dom();
  CComVariant point = Call(pkg.Root(), u"getCursorPos");
  LONG k = 0, hit = 0;
  std::vector<CComPtr<IDispatch>> stars;
  for (CComPtr<IDispatch> c = ObjectOf(Prop(container, u"firstChild")); c; c = ObjectOf(Prop(c, u"nextSibling"))) {
    if (PropLong(c, u"nodeType") != 1) continue;
    ++k;
    stars.push_back(c);
    if (hit) continue;
    CComPtr<IDispatch> bounds;
    atl::check(dom->GetBounds(c, &bounds));
    VARIANT_BOOL in = VARIANT_FALSE;
    atl::check(dom->PointInBounds(ObjectOf(point), bounds, &in));
    if (in) hit = k;
  }
  if (preview) {
    for (size_t i = 0; i < stars.size(); ++i)
      Put(stars[i], u"src", CComVariant(!hit || static_cast<LONG>(i) < hit ? kFilledStar : kEmptyStar));
  }
  return hit;
}

void CListViewRatingCells::ShowRating(IDispatch* container, LONG rating) {
  LONG k = 0;
  for (CComPtr<IDispatch> c = ObjectOf(Prop(container, u"firstChild")); c; c = ObjectOf(Prop(c, u"nextSibling"))) {
    if (PropLong(c, u"nodeType") != 1) continue;
    ++k;
    Put(c, u"src", CComVariant(k <= rating ? kFilledStar : kEmptyStar));
  }
}

}  // namespace vlt::behaviors
