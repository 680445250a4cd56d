// What every value behaviour of page forms shares: its place in the page behaviour's submit
// list, the name it submits under and the pair it appends.
#pragma once

#include <string>

#include "behaviors/behavior_impl.h"
#include "behaviors/services.h"
#include "atl/setout.h"

namespace vlt::behaviors::forms {

inline CComPtr<IPageBehavior_Helper> PageHelper(IDispatch* package) {
  Package pkg(package);
  CComBSTR name(u"PageBehavior");
  CComPtr<IDispatch> b;
  atl::check(pkg.Root()->GetBehavior(name, &b));
  return Package::Need<IPageBehavior_Helper>(b);
}
inline std::u16string ElementId(IDispatch* package) { return Text(Prop(Package(package).Element(), u"id")); }

// Registers the behaviour with the page behaviour as a submit element under its element's id.
inline void RegisterSubmit(IDispatch* package, IUnknown* self) {
  CComBSTR id(ElementId(package));
  atl::check(PageHelper(package)->RegisterSubmitElement(id, self));
}
// On dispose: a page behaviour already gone holds nothing to unregister, and the rest of the
// dispose must still run.
inline void UnregisterSubmit(IDispatch* package) noexcept {
  if (!package) return;
  try {
    CComBSTR id(ElementId(package));
    PageHelper(package)->UnRegisterSubmitElement(id);
  } catch (const atl::com_error&) {
  }
}
// The element's "name", else its id.
inline std::u16string SubmitName(IDispatch* package) {
  Package pkg(package);
  std::u16string name = pkg.AttrText(pkg.Element(), u"name");
  return name.empty() ? ElementId(package) : name;
}
inline HRESULT AppendPair(IDispatch* package, IHTMLSubmitData* data, const std::u16string& value) {
  if (!data) return E_INVALIDARG;
  CComBSTR n(SubmitName(package)), v(value);
  if (!v) v = CComBSTR(u"");
  return data->appendNameValuePair(n, v);
}
// The value behaviour that keeps a field's value (a flag, a rating, a catalog field): the one the
// page behaviour lists as the submit element of the field's id, or none. The element's own
// "value" is a member of the element beside it, which the behaviour never hears of.
inline CComPtr<IDispatch> ValueKeeper(IDispatch* registry, IDispatch* element) {
  if (!registry || !element) return nullptr;
  std::u16string id = Text(Prop(element, u"id"));
  if (id.empty()) return nullptr;
  CComVariant b = vltbase::InvokeMemberByName(registry, u"Item", {Var(id), CComVariant()}, vltbase::kInvokeGet);
  CComPtr<IDispatch> keeper = b.vt == VT_UNKNOWN || b.vt == VT_DISPATCH ? As<IDispatch>(b.punkVal) : nullptr;
  return keeper && As<IElementBehaviorSubmit>(keeper) ? keeper : nullptr;
}
// A page without the page behaviour has no value behaviours listed: its fields keep their own.
inline CComPtr<IDispatch> ValueKeeperOf(IDispatch* package, IDispatch* element) {
  CComPtr<IDispatch> b, registry;
  CComPtr<IVeskControl> root = Package(package).Root();
  if (!root || FAILED(root->GetBehavior(CComBSTR(u"PageBehavior"), &b))) b.Release();
  CComPtr<IPageBehavior_Helper> helper = b ? As<IPageBehavior_Helper>(b) : nullptr;
  if (helper) atl::check(helper->get_SubmitElements(&registry));
  return ValueKeeper(registry, element);
}
// A field's value, read or written where it is kept.
inline CComVariant FieldValue(IDispatch* package, IDispatch* element) {
  CComPtr<IDispatch> keeper = ValueKeeperOf(package, element);
  return keeper ? Prop(keeper, u"Value") : Prop(element, u"value");
}
inline void PutFieldValue(IDispatch* package, IDispatch* element, const VARIANT& value) {
  CComPtr<IDispatch> keeper = ValueKeeperOf(package, element);
  if (keeper) Put(keeper, u"Value", value);
  else Put(element, u"value", value);
}
inline std::u16string Decimal(LONG n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

// A value behaviour holding one whole number (the flag, the rating): `Value` and `DefaultValue`,
// the submitted "%d", `Reset` through the value setter, and "onchange" on every change, told
// whether code or the user made it. The derived class shows a new value in `ShowValue`.
template <class Derived, class Itf>
class CWholeValueImpl : public CBehaviorImpl<Derived, Itf, IElementBehaviorSubmit> {
 public:
  HRESULT OnInit() override {
    return atl::guard([&] { onChange_ = RegisterEvent(Package(this->package()).OMSite(), u"onchange"); });
  }
  HRESULT get_Value(LONG* r) override { return atl::SetOut(r, value_); }
  HRESULT put_Value(LONG v) override {
    return atl::guard([&] { SetValue(v, true); });
  }
  HRESULT get_DefaultValue(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    r->vt = VT_I4;
    r->lVal = default_;
    return S_OK;
  }
  HRESULT put_DefaultValue(VARIANT v) override {
    default_ = vltbase::VariantToLong(v, default_);
    return S_OK;
  }
  // IElementBehaviorSubmit
  HRESULT GetSubmitInfo(IHTMLSubmitData* data) override {
    return atl::guard([&]() -> HRESULT { return AppendPair(this->package(), data, Decimal(value_)); });
  }
  HRESULT Reset() override { return put_Value(default_); }

 protected:
  // The value read from the markup is also the one a reset puts back.
  void InitValue(LONG v) { value_ = default_ = v; }
  void SetValue(LONG v, bool byCode) {
    if (v == value_) return;
    value_ = v;
    static_cast<Derived*>(this)->ShowValue();
    FireBehaviorEventByCode(Package(this->package()), onChange_, byCode);
  }
  LONG value_ = 0, default_ = 0, onChange_ = -1;
};

// A value behaviour holding a text: `Value` and `DefaultValue` (as text), and `Reset`, through
// the derived class's SetValue, which shows and announces a change.
template <class Derived, class Itf, class... More>
class CTextValueImpl : public CBehaviorImpl<Derived, Itf, IElementBehaviorSubmit, More...> {
 public:
  HRESULT get_Value(BSTR* r) override { return OutText(value_, r); }
  HRESULT put_Value(BSTR v) override {
    return atl::guard([&] { SetValue(std::u16string(vlt::view(v)), true); });
  }
  HRESULT get_DefaultValue(VARIANT* r) override {
    if (!r) return E_POINTER;
    VariantInit(r);
    return atl::guard([&] { Var(default_).Detach(r); });
  }
  HRESULT put_DefaultValue(VARIANT v) override {
    return atl::guard([&] { default_ = Text(v); });
  }
  HRESULT Reset() override {
    return atl::guard([&] { SetValue(default_, true); });
  }

 protected:
  virtual void SetValue(const std::u16string& v, bool byCode) = 0;
  std::u16string value_, default_;
};

}  // namespace vlt::behaviors::forms
