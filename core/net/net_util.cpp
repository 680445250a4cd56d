#include "net_util.h"

#include "entityset.h"
#include "tools_text.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::net {

LONG CharsetCodePage(std::u16string_view contentType) {
  std::u16string lower = vlt::to_lower(contentType);
  size_t at = lower.find(u"charset=");
  if (at == std::u16string::npos) return -1;
  std::u16string_view rest = contentType.substr(at + 8);
  rest = rest.substr(0, rest.find_first_of(u" ;\t\r\n"));
  std::u16string name(rest);
  if (name.size() >= 2 && (name.front() == u'"' || name.front() == u'\'') && name.back() == name.front())
    name = name.substr(1, name.size() - 2);
  if (name.empty()) return -1;
  return ::vlt::core::host::CodePageFromCharsetName(name);
}

HRESULT NewEntityset(IEntityset** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComPtr<vlt::core::CEntityset> set;
  HRESULT hr = atl::CreateInstance(set);
  if (FAILED(hr)) return hr;
  return set->QueryInterface(IEntityset::iid, reinterpret_cast<void**>(out));
}

HRESULT FormText(IEntityset* set, LONG codePage, std::u16string& out) {
  out.clear();
  CComPtr<IEntityset> options;
  if (FAILED(NewEntityset(&options)) || !options) return E_FAIL;
  HRESULT hr = options->put_Item(CComVariant(u"codePage"), vltbase::MissingVariant(), CComVariant(codePage));
  if (FAILED(hr)) return hr;
  CComBSTR text;
  hr = set->CombineNameValuePairs(CComVariant(static_cast<IDispatch*>(options)), &text);
  if (FAILED(hr)) return hr;
  out = vlt::view(text);
  return S_OK;
}

CComVariant ReadParam(IDispatch* params, const char16_t* name) {
  CComVariant v;
  if (!params) return v;
  if (CComQIPtr<IEntityset> set{params}) {
    set->get_Item(CComVariant(name), vltbase::MissingVariant(), &v);
    return v;
  }
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, true, &v, params, name))) v.Clear();
  return v;
}

bool HasValue(const VARIANT& v) { return !vltbase::IsVariantEmpty(v); }

}  // namespace vlt::net
