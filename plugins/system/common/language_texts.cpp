#include "language_texts.h"

#include "VeltraneCore.h"
#include "atl/ptr.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/list_walk.h"

namespace vlt::system {

namespace {
constexpr CLSID kCoreTools = "9447249A-DEC6-4162-9151-681E8ABE5E47"_guid;
}

HRESULT GetLanguageTexts(IDispatch* language, std::u16string_view keys, std::u16string_view plugin,
                         std::vector<std::u16string>& texts, const VARIANT& raw) {
  if (!language) return E_INVALIDARG;
  CComPtr<IDispatch> tools;
  HRESULT hr = CoCreateInstance(kCoreTools, nullptr, CLSCTX_ALL, IDispatch::iid, reinterpret_cast<void**>(&tools));
  if (FAILED(hr)) return hr;
  CComVariant list;
  hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &list, tools, u"GetLanguageValues",
                                     {CComVariant(language), CComVariant(keys), CComVariant(plugin), raw});
  if (FAILED(hr)) return hr;
  if ((list.vt != VT_DISPATCH && list.vt != VT_UNKNOWN) || !list.punkVal) return E_NOINTERFACE;
  CComPtr<IAjaxList> items;
  hr = list.punkVal->QueryInterface(IAjaxList::iid, reinterpret_cast<void**>(&items));
  if (FAILED(hr)) return hr;
  texts.clear();
  return vltbase::ForEachListValue(items.p, [&](const CComVariant& item) {
    texts.push_back(item.vt == VT_BSTR && item.bstrVal ? std::u16string(vlt::bstr_view(item.bstrVal)) : std::u16string());
  });
}

}  // namespace vlt::system
