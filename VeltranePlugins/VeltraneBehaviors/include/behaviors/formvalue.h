// What every value behaviour of page forms shares: its place in the page behaviour's submit
// list, the name it submits under and the pair it appends.
#pragma once

#include <string>

#include "behaviors/services.h"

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
inline std::u16string Decimal(LONG n) {
  std::string s = std::to_string(n);
  return std::u16string(s.begin(), s.end());
}

}  // namespace vlt::behaviors::forms
