#include "general.h"

#include "com/strings.h"

namespace general {

void Fail(HRESULT hr, std::u16string text) { throw atl::com_error(hr, std::move(text)); }

std::u16string Text(const VARIANT& v, std::u16string_view def) { return vltbase::VariantToString(v, def); }
CComVariant Deref(const VARIANT& v) {
  CComVariant out;
  VariantCopyInd(&out, &v);
  return out;
}

CComPtr<IDispatch> NewCoreTools() {
  static constexpr CLSID kTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
  CComPtr<IDispatch> t;
  atl::check(CoCreateInstance(kTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&t)));
  return t;
}

CComVariant NowUtc(IDispatch* tools) {
  if (!tools) Fail(E_POINTER, u"The core library's tools are not there.");
  // Every tools object is the core library's one class (NewCoreTools): its member's id is looked up once.
  static DISPID id = [&] {
    LPOLESTR name = const_cast<LPOLESTR>(u"LocalTimeToUTC");
    DISPID d = DISPID_UNKNOWN;
    atl::check(tools->GetIDsOfNames(IID_NULL, &name, 1, 0, &d));
    return d;
  }();
  CComVariant v;
  DISPPARAMS none{};
  atl::check(tools->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &none, &v, nullptr, nullptr));
  if (v.vt != VT_DATE) atl::check(VariantChangeType(&v, &v, 0, VT_DATE));
  return v;
}

CComPtr<IDispatch> ObjectProperty(IDispatch* from, const char16_t* name) {
  if (!from) return nullptr;
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, from, name)) || v.vt != VT_DISPATCH)
    return nullptr;
  return CComPtr<IDispatch>(v.pdispVal);
}

std::u16string LanguageText(IDispatch* language, const char16_t* key) {
  if (!language) return {};
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &v, language, u"GetValue", {CComVariant(key)})))
    return {};
  return Text(v);
}

}  // namespace general
