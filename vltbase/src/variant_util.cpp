#include "vltbase/variant_util.h"

#include "atl/object.h"
#include "win32/codepage.h"

namespace vltbase {

bool IsVariantEmpty(const VARIANT& v) { return v.vt == VT_EMPTY || v.vt == VT_NULL || v.vt == VT_ERROR; }

CComPtr<IDispatch> DispatchIn(const VARIANT& v) { return v.vt == VT_DISPATCH ? CComPtr<IDispatch>(v.pdispVal) : nullptr; }

CComPtr<IDispatch> NeedDispatchIn(const VARIANT& v) {
  if (v.vt != VT_DISPATCH || !v.pdispVal) atl::check(E_POINTER);
  return CComPtr<IDispatch>(v.pdispVal);
}

CComPtr<IUnknown> UnknownIn(const VARIANT& v) {
  return v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN ? CComPtr<IUnknown>(v.punkVal) : nullptr;
}

CComPtr<IDispatch> QueryDispatchIn(const VARIANT& v) {
  CComPtr<IDispatch> d;
  if ((v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) && v.punkVal) v.punkVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(&d));
  return d;
}

HRESULT CoerceVariant(const VARIANT& src, VARIANT* dst, VARTYPE vt, const VARIANT& def) {
  if (!dst) return E_POINTER;
  HRESULT hr = DISP_E_PARAMNOTFOUND;
  if (src.vt == vt) return VariantCopy(dst, &src);
  if (!IsVariantEmpty(src)) {
    CComVariant converted;
    hr = VariantChangeType(&converted, &src, 0, vt);
    if (SUCCEEDED(hr)) return converted.Detach(dst);
  }
  if (def.vt == VT_ERROR) return hr;
  return VariantCopy(dst, &def);
}

HRESULT CoerceVariantLikeDefault(const VARIANT& src, const VARIANT& def, VARIANT* dst) {
  if (!dst) return E_POINTER;
  bool srcValue = !IsVariantEmpty(src);
  if (srcValue && !IsVariantEmpty(def)) {
    CComVariant converted;
    if (SUCCEEDED(VariantChangeType(&converted, &src, 0, def.vt))) return converted.Detach(dst);
    return S_OK;  // left as the caller initialised it
  }
  if (srcValue) return VariantCopy(dst, &src);
  if (def.vt != VT_ERROR) return VariantCopy(dst, &def);
  return VariantCopy(dst, &src);
}

LONG VariantToLong(const VARIANT& v, LONG def) {
  CComVariant out(def);
  CoerceVariant(v, &out, VT_I4, CComVariant(def));
  return out.vt == VT_I4 ? out.lVal : def;
}

LONGLONG VariantToLongLong(const VARIANT& v, LONGLONG def) {
  CComVariant out(def);
  CoerceVariant(v, &out, VT_I8, CComVariant(def));
  return out.vt == VT_I8 ? out.llVal : def;
}

bool VariantToBool(const VARIANT& v, bool def) {
  CComVariant out(def);
  CoerceVariant(v, &out, VT_BOOL, CComVariant(def));
  return out.vt == VT_BOOL ? out.boolVal != VARIANT_FALSE : def;
}

std::u16string VariantToString(const VARIANT& v, std::u16string_view def) {
  std::u16string out;
  if (FAILED(VariantToStringStrict(v, out, def))) out.assign(def);
  return out;
}

void VariantToComBSTR(const VARIANT& v, CComBSTR& out, std::u16string_view def) {
  out = CComBSTR(VariantToString(v, def));
}

HRESULT VariantToStringStrict(const VARIANT& v, std::u16string& out, std::u16string_view def) {
  if (v.vt == VT_BSTR) {
    out.assign(vlt::bstr_view(v.bstrVal));
    return S_OK;
  }
  if (IsVariantEmpty(v)) {
    out.assign(def);
    return S_OK;
  }
  CComVariant s;
  HRESULT hr = VariantChangeType(&s, &v, 0, VT_BSTR);
  if (FAILED(hr)) return hr;
  out.assign(vlt::bstr_view(s.bstrVal));
  return S_OK;
}

HRESULT VariantToLongStrict(const VARIANT& v, LONG& out, LONG def) {
  if (IsVariantEmpty(v)) {
    out = def;
    return S_OK;
  }
  CComVariant n;
  HRESULT hr = VariantChangeType(&n, &v, 0, VT_I4);
  if (FAILED(hr)) return hr;
  out = n.lVal;
  return S_OK;
}

bool IsDescendingOrder(const VARIANT& order) {
  if (order.vt == VT_BSTR) return vlt::iequals(vlt::bstr_view(order.bstrVal), u"desc");
  return VariantToBool(order, false);
}

HRESULT MakeVariantArray(const VARIANT* items, size_t n, VARIANT* out) {
  if (!out || (n && !items)) return E_POINTER;
  SAFEARRAY* psa = SafeArrayCreateVector(VT_VARIANT, 0, static_cast<ULONG>(n));
  if (!psa) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(n); ++i) {
    HRESULT hr = SafeArrayPutElement(psa, &i, &items[i]);
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      return hr;
    }
  }
  VariantClear(out);
  out->vt = VT_ARRAY | VT_VARIANT;
  out->parray = psa;
  return S_OK;
}

}  // namespace vltbase

namespace vltbase {

std::u16string EscapeUrlStringInCodePage(std::u16string_view text, LONG codePage) {
  std::string bytes;
  if (codePage == -1 || codePage == static_cast<LONG>(CP_UTF8)) {
    bytes = vlt::to_utf8(text);
  } else if (!text.empty()) {
    // Characters the code page lacks become its default character; an unknown code page gives "".
    int n = WideCharToMultiByte(static_cast<UINT>(codePage), 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                nullptr, nullptr);
    if (n <= 0) return {};
    bytes.resize(static_cast<size_t>(n));
    if (WideCharToMultiByte(static_cast<UINT>(codePage), 0, text.data(), static_cast<int>(text.size()), bytes.data(), n,
                            nullptr, nullptr) != n)
      return {};
  }
  static const char hex[] = "0123456789abcdef";
  std::u16string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char b : bytes) {
    bool keep = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                (b && std::string_view("!'()*-./:_~").find(static_cast<char>(b)) != std::string_view::npos);
    if (keep) {
      out.push_back(b);
    } else {
      out.push_back(u'%');
      out.push_back(hex[b >> 4]);
      out.push_back(hex[b & 15]);
    }
  }
  return out;
}

}  // namespace vltbase
