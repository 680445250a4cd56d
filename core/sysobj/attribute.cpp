#include "attribute.h"

#include <vector>

#include "msxml.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::sysobj {

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;
using vltbase::kInvokePut;

namespace {

// ADO's _Recordset, asked for by its IID only: its Collect reads a field of the current record.
struct IRecordsetFace : IDispatch {
  VLT_IID("00000556-0000-0010-8000-00AA006D2EA4");
  using base_type = IDispatch;
};
constexpr DISPID kDispidCollect = -8;

bool IsValue(const VARIANT& v) { return v.vt != VT_EMPTY && v.vt != VT_NULL; }

// A script class name a page may ask for: identifiers joined by dots.
bool IsIdentifierPath(std::u16string_view s) {
  if (s.empty()) return false;
  bool start = true;
  for (char16_t c : s) {
    bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'_' || c == u'$';
    bool digit = c >= u'0' && c <= u'9';
    if (c == u'.') {
      if (start) return false;
      start = true;
      continue;
    }
    if (!letter && !(digit && !start)) return false;
    start = false;
  }
  return !start;
}

}  // namespace

HRESULT GetAttributeByName(IDispatch* object, std::u16string_view name, VARIANT* value) {
  if (!value) return E_POINTER;
  if (!object) return S_FALSE;
  CComBSTR bname(name);
  if (CComQIPtr<IXMLDOMElement> xml = object) {
    VariantClear(value);
    return xml->getAttribute(bname, value);
  }
  CComVariant arg(bname);
  CComVariant got;
  HRESULT hr = InvokeDispatchByName(kInvokeMethod, false, &got, object, u"getAttribute", {arg});
  if (IsValue(got)) {
    got.Detach(value);
    return S_OK;
  }
  (void)hr;
  if (CComQIPtr<IRecordsetFace> rs = object) {
    VARIANTARG index = arg;
    DISPPARAMS dp{&index, nullptr, 1, 0};
    VariantClear(value);
    return rs->Invoke(kDispidCollect, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &dp, value, nullptr,
                      nullptr);
  }
  std::u16string n(name);
  return InvokeDispatchByName(kInvokeGet, false, value, object, n.c_str());
}

HRESULT SetAttributeByName(IDispatch* object, std::u16string_view name, const VARIANT& value) {
  if (!object) return E_INVALIDARG;
  CComVariant bname(name);
  if (SUCCEEDED(InvokeDispatchByName(kInvokeMethod, false, nullptr, object, u"setAttribute", {bname, value})))
    return S_OK;
  if (SUCCEEDED(vltbase::PutScriptProperty(object, name, value))) return S_OK;
  std::u16string n(name);
  return InvokeDispatchByName(kInvokePut, false, nullptr, object, n.c_str(), {value});
}

HRESULT HasScriptMemberEx(IDispatchEx* object, std::u16string_view name, VARIANT_BOOL* found, DISPID* id) {
  if (!object) return E_INVALIDARG;
  if (found) *found = VARIANT_FALSE;
  DISPID got = DISPID_UNKNOWN;
  bool ok = SUCCEEDED(object->GetDispID(CComBSTR(name), fdexNameCaseInsensitive, &got));
  if (found) *found = ok ? VARIANT_TRUE : VARIANT_FALSE;
  if (ok && id) *id = got;
  return S_OK;
}

HRESULT HasScriptMember(IDispatch* object, std::u16string_view name, VARIANT_BOOL* found, DISPID* id) {
  if (!object) return E_INVALIDARG;
  if (CComQIPtr<IDispatchEx> ex = object) return HasScriptMemberEx(ex, name, found, id);
  std::u16string n(name);
  LPOLESTR names[] = {n.data()};
  DISPID got = DISPID_UNKNOWN;
  bool ok = SUCCEEDED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &got));
  if (found) *found = ok ? VARIANT_TRUE : VARIANT_FALSE;
  if (ok && id) *id = got;
  return S_OK;
}

int ParseAttributeSpec(std::u16string_view text, std::u16string& member) {
  auto eq = text.find(u'=');
  if (eq == std::u16string_view::npos) {
    member.assign(text);
    return kInvokeMethod;
  }
  if (eq == 0) {
    auto first = text.find_first_not_of(u'=');
    member.assign(first == std::u16string_view::npos ? std::u16string_view{} : text.substr(first));
    return kInvokeGet;
  }
  auto last = text.find_last_not_of(u'=');
  member.assign(text.substr(0, last + 1));
  return kInvokePut;
}

HRESULT GetScriptGlobal(IDispatch* window, std::u16string_view name, IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!window) return E_INVALIDARG;
  CComQIPtr<IDispatchEx> ex = window;
  if (!ex) return E_NOINTERFACE;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = ex->GetDispID(CComBSTR(name), fdexNameCaseInsensitive, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant v;
  hr = ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (v.vt != VT_DISPATCH || !v.pdispVal) return E_FAIL;
  return v.pdispVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

HRESULT ConstructScriptObject(IDispatch* window, std::u16string_view className, const VARIANT* args, UINT count,
                              IDispatch** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  if (!window) return E_INVALIDARG;
  CComQIPtr<IDispatchEx> ex = window;
  if (!ex) return E_NOINTERFACE;
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = ex->GetDispID(CComBSTR(className), fdexNameCaseSensitive, &id);
  if (FAILED(hr)) return hr;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  CComVariant ctor;
  hr = ex->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &ctor, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (ctor.vt != VT_DISPATCH || !ctor.pdispVal) return E_FAIL;
  CComQIPtr<IDispatchEx> fn = ctor.pdispVal;
  if (!fn) return E_FAIL;
  std::vector<VARIANT> rev;
  for (UINT i = count; i > 0; --i) rev.push_back(args[i - 1]);
  DISPPARAMS dp{rev.empty() ? nullptr : rev.data(), nullptr, count, 0};
  CComVariant made;
  hr = fn->InvokeEx(DISPID_VALUE, LOCALE_USER_DEFAULT, DISPATCH_CONSTRUCT, &dp, &made, nullptr, nullptr);
  if (FAILED(hr)) return hr;
  if (made.vt != VT_DISPATCH || !made.pdispVal) return E_FAIL;
  return made.pdispVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(out));
}

HRESULT CreateScriptObject(IDispatch* window, std::u16string_view className, const VARIANT* args, UINT count,
                           IDispatch** out) {
  HRESULT hr = ConstructScriptObject(window, className, args, count, out);
  if (SUCCEEDED(hr)) return hr;
  if (count) return E_FAIL;
  if (!window) return E_INVALIDARG;
  // The class name goes into script text: only a plain name is allowed there.
  if (!IsIdentifierPath(className)) return E_INVALIDARG;
  std::u16string code = u"var _veltrane_createobject_js=new " + std::u16string(className) + u"();";
  CComVariant c(code.c_str()), lang(u"javascript");
  hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, window, u"execScript", {c, lang});
  if (FAILED(hr)) return hr;
  HRESULT got = GetScriptGlobal(window, u"_veltrane_createobject_js", out);
  CComVariant clear(u"var _veltrane_createobject_js=null;");
  InvokeDispatchByName(kInvokeMethod, false, nullptr, window, u"execScript", {clear, lang});
  return got;
}

HRESULT GetElementDocument2(IDispatch* element, IDispatch** document) {
  if (!document) return E_POINTER;
  *document = nullptr;
  CComVariant doc;
  HRESULT hr = InvokeDispatchByName(kInvokeGet, false, &doc, element, u"document");
  if (FAILED(hr)) return hr;
  if (doc.vt != VT_DISPATCH || !doc.pdispVal) return E_FAIL;
  return doc.pdispVal->QueryInterface(IDispatch::iid, reinterpret_cast<void**>(document));
}

LONG LeadingInt(std::u16string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == u' ' || s[i] == u'\t' || s[i] == u'\n' || s[i] == u'\r' || s[i] == u'\v' || s[i] == u'\f'))
    ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) neg = s[i++] == u'-';
  long long n = 0;
  for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9'; ++i) {
    n = n * 10 + (s[i] - u'0');
    if (n > 0x80000000LL) n = 0x80000000LL;  // saturate, as the run time does
  }
  if (neg) n = -n;
  if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
  return static_cast<LONG>(n);
}

}  // namespace vlt::sysobj
