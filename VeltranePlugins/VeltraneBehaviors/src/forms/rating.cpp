// A row of star images showing and editing a whole-number rating: hovering previews the rating
// under the cursor, a click sets it, leaving restores the stored value. It takes part in page
// forms like an input field.
#include "behaviors/behavior_impl.h"
#include "behaviors/flaghelper.h"
#include "behaviors/library.h"
#include "behaviors/ratinghelper.h"
#include "behaviors/formvalue.h"

namespace vlt::behaviors {

class CRating : public forms::CWholeValueImpl<CRating, IRating>,
                public CRatingHelper,
                public DelegateTarget<CRating, IElementBehavior> {
  using Base = forms::CWholeValueImpl<CRating, IRating>;

 public:
  VLT_HELPER_UNKNOWN(Base)

  static constexpr char16_t kBehaviorName[] = u"Rating";
  HRESULT OnAddInit(IDispatch* params) override {
    return atl::guard([&] {
      Package pkg(package());
      readOnly_ = pkg.AttrBool(params, u"readOnly", false);
      max_ = Whole(pkg.Attr(params, u"maxValue", I4(5)));
      InitValue(Whole(pkg.Attr(params, u"value", I4(0))));
    });
  }
  HRESULT OnAddReady() override {
    return atl::guard([&] {
      Package pkg(package());
      forms::RegisterSubmit(package(), static_cast<IElementBehaviorSubmit*>(this));
      CRatingHelper::AttachEvents(package());
      sink_ = pkg.Delegate(delegate_instance(), &Callback);
      CComPtr<IVeskControl> own = pkg.Control();
      VARIANT_BOOL ok;
      for (const char16_t* n : kEvents) {
        CComBSTR name(n);
        atl::check(own->AttachEvent(name, sink_, &ok));
      }
      std::u16string stars;
      for (LONG i = 0; i < max_; ++i) stars += u"<img class=\"general_hand\" width=\"12px\" height=\"16px\" />";
      if (!stars.empty()) Call(pkg.Element(), u"insertAdjacentHTML", {CComVariant(u"afterBegin"), Var(stars)});
      // A tab stop unless read-only, rated by the arrows: a form is rated without a mouse too.
      if (!readOnly_) {
        Call(pkg.Element(), u"setAttribute", {CComVariant(u"tabindex"), CComVariant(u"0")});
        AddClass(pkg.Element(), u"ratingField");
      }
      ShowRating(pkg.Element(), value_);
    });
  }
  HRESULT OnDispose() override {
    return atl::guard([&] {
      forms::UnregisterSubmit(package());
      CRatingHelper::DetachEvents();
      if (!sink_) return;
      CComPtr<IDispatch> s = std::move(sink_);
      sink_.Release();
      CComPtr<IVeskControl> own = Package(package()).Control();
      for (const char16_t* n : kEvents) {
        CComBSTR name(n);
        own->DetachEvent(name, s);
      }
    });
  }

  void SetRating(IDispatch*, const VARIANT&, LONG rating) override { SetValue(rating, false); }
  LONG GetRating(IDispatch*, const VARIANT&) override { return value_; }

  HRESULT OnEvent(IDispatch* event, const VARIANT&) {
    if (readOnly_ || !event) return S_OK;
    std::u16string type = Text(Prop(event, u"type"));
    CComPtr<IDispatch> self = Package(package()).Element();
    CComVariant none = MissingVariant();
    if (type == u"click") OnClick(self, none);
    else if (type == u"mouseover") OnMouseOver(self, none);
    else if (type == u"mouseout") OnMouseOut(self, none);
    else if (type == u"keydown") OnKeyDown(event);
    return S_OK;
  }

 private:
  static constexpr const char16_t* kEvents[] = {u"onclick", u"onmouseover", u"onmouseout", u"onkeydown"};
  // Left and Down take a star off, Right and Up add one, Home and End give none and all. Enter
  // is no click here: a click rates by the pointer's place, which a key has none of.
  void OnKeyDown(IDispatch* event) {
    LONG key = PropLong(event, u"keyCode", 0), next = value_;
    switch (key) {
      case 37: case 40: next = std::max<LONG>(0, std::min(value_, max_) - 1); break;
      case 39: case 38: next = std::min(max_, std::max<LONG>(0, value_) + 1); break;
      case 36: next = 0; break;
      case 35: next = max_; break;
      case 13: break;
      default: return;
    }
    Put(event, u"returnValue", CComVariant(false));
    SetValue(next, false);
  }
  static void AddClass(IDispatch* element, const char16_t* name) {
    std::u16string c = Text(Prop(element, u"className"));
    Put(element, u"className", Var(c.empty() ? std::u16string(name) : c + u" " + name));
  }
  // An attribute that is no whole number is an error of the markup.
  static LONG Whole(const VARIANT& v) {
    CComVariant n;
    HRESULT hr = VariantChangeType(&n, &v, 0, VT_I4);
    if (FAILED(hr)) throw atl::com_error(hr, u"a rating attribute is not a whole number");
    return n.lVal;
  }
  friend Base;
  void ShowValue() { ShowRating(Package(package()).Element(), value_); }

  bool readOnly_ = false;
  LONG max_ = 5;
  CComPtr<IDispatch> sink_;
};

HRESULT CreateRating(IUnknown* outer, REFIID riid, void** ppv) { return atl::CreateAndQuery<CRating>(outer, riid, ppv); }

}  // namespace vlt::behaviors

VLT_OBJECT_ENTRY_AUTO(Rating, vlt::behaviors::CRating)
