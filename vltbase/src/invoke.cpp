#include "vltbase/invoke.h"

#include <algorithm>
#include <string>
#include <vector>

#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/variant_util.h"

namespace vltbase {

HRESULT InvokeDispatchByNameV(int kind, bool ignoreMissing, VARIANT* result, IDispatch* target, const char16_t* name,
                              UINT count, const VARIANT* args) {
  if (!target) return E_FAIL;
  HRESULT hr;
  if (kind == kInvokeThisMethod) {
    std::vector<VARIANT> rev(count);
    for (UINT i = 0; i < count; ++i) rev[i] = args[count - 1 - i];  // shallow: the callee does not own them
    CComVariant out;
    CComQIPtr<IDispatchEx> ex(target);
    if (!ex) return E_NOINTERFACE;
    DISPID id = DISPID_VALUE;
    if (name && *name) {
      CComBSTR n(name);
      hr = ex->GetDispID(n, fdexNameCaseInsensitive, &id);
      if (FAILED(hr)) return ignoreMissing ? S_OK : hr;
    }
    // DISPID_THIS is the first (reversed: last-named) argument, ahead of the others.
    std::vector<VARIANT> withThis;
    VARIANT self;
    self.vt = VT_DISPATCH;
    self.pdispVal = target;
    withThis.push_back(self);
    withThis.insert(withThis.end(), rev.begin(), rev.end());
    DISPID thisId = DISPID_THIS;
    DISPPARAMS dp{withThis.data(), &thisId, static_cast<UINT>(withThis.size()), 1};
    hr = ex->InvokeEx(id, 0x800, DISPATCH_METHOD, &dp, &out, nullptr, nullptr);
    if (result) out.Detach(result);
    return hr;
  }
  DISPID id = DISPID_VALUE;
  if (name && *name) {
    std::u16string n(name);
    LPOLESTR names[] = {n.data()};
    hr = target->GetIDsOfNames(IID_NULL, names, 1, 0x400, &id);
    if (FAILED(hr)) return ignoreMissing ? S_OK : hr;
  }
  return InvokeDispatchById(kind, result, target, id, count, args);
}

HRESULT InvokeDispatchById(int kind, VARIANT* result, IDispatch* target, DISPID id, UINT count, const VARIANT* args) {
  if (!target || kind == kInvokeThisMethod) return E_FAIL;
  // Few arguments stay on the stack: a record's values are read this way once per cell.
  VARIANT small[4];
  std::vector<VARIANT> many;
  VARIANT* rev = small;
  if (count > std::size(small)) {
    many.resize(count);
    rev = many.data();
  }
  for (UINT i = 0; i < count; ++i) rev[i] = args[count - 1 - i];  // shallow: the callee does not own them
  CComVariant out;
  DISPID putId = DISPID_PROPERTYPUT;
  bool put = kind == kInvokePut;
  DISPPARAMS dp{count ? rev : nullptr, put ? &putId : nullptr, count, put && count ? 1u : 0u};
  HRESULT hr = target->Invoke(id, IID_NULL, 0x800, static_cast<WORD>(kind), &dp, &out, nullptr, nullptr);
  if (result) out.Detach(result);
  return hr;
}

HRESULT InvokeDispatchByName(int kind, bool ignoreMissing, VARIANT* result, IDispatch* target, const char16_t* name,
                             std::initializer_list<VARIANT> args) {
  return InvokeDispatchByNameV(kind, ignoreMissing, result, target, name, static_cast<UINT>(args.size()),
                               args.begin());
}

HRESULT InvokeByNameKeepingCode(IDispatch* target, const char16_t* name, WORD kind, std::initializer_list<VARIANT> args,
                                VARIANT* r) {
  if (!target) return E_FAIL;
  std::u16string n(name ? name : u"");
  LPOLESTR names[] = {n.data()};
  DISPID id = DISPID_VALUE;
  HRESULT hr = n.empty() ? S_OK : target->GetIDsOfNames(IID_NULL, names, 1, 0x800, &id);
  if (FAILED(hr)) return hr;
  std::vector<VARIANT> rev(args.begin(), args.end());
  std::reverse(rev.begin(), rev.end());
  DISPPARAMS dp{rev.data(), nullptr, static_cast<UINT>(rev.size()), 0};
  EXCEPINFO ex{};
  CComVariant out;
  hr = target->Invoke(id, IID_NULL, 0x800, kind, &dp, &out, &ex, nullptr);
  if (hr == DISP_E_EXCEPTION) {
    HRESULT code = ex.scode ? ex.scode : E_FAIL;
    std::u16string text = ex.bstrDescription ? std::u16string(vlt::bstr_view(ex.bstrDescription)) : std::u16string();
    SysFreeString(ex.bstrSource);
    SysFreeString(ex.bstrDescription);
    SysFreeString(ex.bstrHelpFile);
    return text.empty() ? code : atl::SetErrorInfoText(code, text);
  }
  if (r && SUCCEEDED(hr)) out.Detach(r);
  return hr;
}

CComVariant InvokeMemberByName(IDispatch* target, const char16_t* name, std::initializer_list<VARIANT> args,
                               int kind) {
  std::u16string n;
  if (name) kind = ParseMemberName(name, kind, n);
  else if (kind == -1) kind = kInvokeMethod;
  CComVariant result;
  HRESULT hr = InvokeDispatchByName(kind, false, &result, target, name ? n.c_str() : nullptr, args);
  atl::check(hr);
  return result;
}

int ParseMemberName(std::u16string_view name, int kind, std::u16string& out) {
  out.assign(name);
  if (kind != -1) return kind;
  size_t eq = out.find(u'=');
  if (eq == std::u16string::npos) return kInvokeMethod;
  if (eq == 0) {
    out.erase(0, out.find_first_not_of(u'=') == std::u16string::npos ? out.size() : out.find_first_not_of(u'='));
    return kInvokeGet;
  }
  while (!out.empty() && out.back() == u'=') out.pop_back();
  return kInvokePut;
}

CComVariant GetPropertyByName(IDispatch* target, const char16_t* name) {
  return InvokeMemberByName(target, name, {}, kInvokeGet);
}

CComPtr<IDispatch> DispatchProperty(IDispatch* from, const char16_t* name) {
  return from ? DispatchIn(GetPropertyByName(from, name)) : nullptr;
}

std::vector<std::u16string> EntityFieldNames(IDispatch* entity) {
  std::vector<std::u16string> out;
  CComVariant list;
  if (!entity || FAILED(InvokeDispatchByName(kInvokeGet, true, &list, entity, u"FieldList")) || list.vt != VT_DISPATCH ||
      !list.pdispVal)
    return out;
  LONG n = VariantToLong(GetPropertyByName(list.pdispVal, u"Count"), 0);
  for (LONG i = 0; i < n; ++i)
    out.push_back(VariantToString(InvokeMemberByName(list.pdispVal, u"Item", {CComVariant(i)}, kInvokeGet)));
  return out;
}

HRESULT PutScriptProperty(IDispatch* object, std::u16string_view name, const VARIANT& value) {
  if (!object) return E_INVALIDARG;
  CComPtr<IDispatchEx> ex;
  HRESULT hr = object->QueryInterface(IDispatchEx::iid, reinterpret_cast<void**>(&ex));
  if (FAILED(hr) || !ex) return FAILED(hr) ? hr : E_NOINTERFACE;
  CComBSTR n(name);
  DISPID id = DISPID_UNKNOWN;
  hr = ex->GetDispID(n, fdexNameEnsure, &id);
  if (FAILED(hr)) return hr;
  WORD flags = DISPATCH_PROPERTYPUT;
  if (value.vt == VT_DISPATCH || value.vt == VT_UNKNOWN) flags |= DISPATCH_PROPERTYPUTREF;
  VARIANTARG arg = value;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS dp{&arg, &put, 1, 1};
  return ex->InvokeEx(id, 0x400, flags, &dp, nullptr, nullptr, nullptr);
}

void PutPropertyByName(IDispatch* target, const char16_t* name, const VARIANT& value) {
  InvokeMemberByName(target, name, {value}, kInvokePut);
}

}  // namespace vltbase
