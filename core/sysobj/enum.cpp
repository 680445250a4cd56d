// Sys.Enum: walks arrays, DOM collections and enumerable objects by late binding.
#include "attribute.h"
#include "delegate.h"
#include "entityset.h"
#include "sysobj.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace vlt::sysobj {

using vltbase::InvokeDispatchByName;
using vltbase::kInvokeGet;
using vltbase::kInvokeMethod;
using vltbase::kInvokePut;

HRESULT GetArrayItemBySlice(IDispatch* array, LONG index, VARIANT* value) {
  CComVariant part;
  HRESULT hr = InvokeDispatchByName(kInvokeMethod, false, &part, array, u"slice", {CComVariant(index), CComVariant(index + 1)});
  if (FAILED(hr)) return hr;
  if (part.vt != VT_DISPATCH || !part.pdispVal) return E_FAIL;
  return InvokeDispatchByName(kInvokeMethod, false, value, part.pdispVal, u"pop");
}

HRESULT CAjaxEnum::Each(IDispatch* pArray, IDispatch* pMethod) {
  return atl::guard([&]() -> HRESULT {
    if (!pArray) return Error(u"nothing to walk", E_INVALIDARG, IAjaxEnum::iid);
    CComPtr<IDispatch> array(pArray), method(pMethod);  // callbacks may drop the caller's references
    CComVariant length;
    if (SUCCEEDED(InvokeDispatchByName(kInvokeGet, false, &length, array, u"length"))) {
      LONG n = 0;
      HRESULT hr = vltbase::VariantToLongStrict(length, n, 0);
      if (FAILED(hr)) return hr;
      // A script array is read through slice: the script engine answers a call of an array's
      // default member with the array itself rather than failing.
      VARIANT_BOOL isArray = VARIANT_FALSE;
      HasScriptMember(array, u"slice", &isArray);
      for (LONG i = 0; i < n; ++i) {
        CComVariant index(i), element;
        hr = E_FAIL;
        if (isArray) hr = GetArrayItemBySlice(array, i, &element);
        if (FAILED(hr)) hr = InvokeDispatchByName(kInvokeMethod, false, &element, array, nullptr, {index});
        if (FAILED(hr)) hr = InvokeDispatchByName(kInvokeGet, false, &element, array, nullptr, {index});
        if (FAILED(hr) && !isArray) hr = GetArrayItemBySlice(array, i, &element);
        if (FAILED(hr)) return hr;
        hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, method, nullptr, {element, index});
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    CComVariant en;
    HRESULT hr = array->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_METHOD, &none, &en, nullptr, nullptr);
    if (FAILED(hr)) {
      en.Clear();
      hr = array->Invoke(DISPID_NEWENUM, IID_NULL, LOCALE_SYSTEM_DEFAULT, DISPATCH_PROPERTYGET, &none, &en, nullptr,
                         nullptr);
    }
    CComPtr<IEnumVARIANT> it;
    if (SUCCEEDED(hr) && (en.vt == VT_UNKNOWN || en.vt == VT_DISPATCH) && en.punkVal)
      en.punkVal->QueryInterface(IEnumVARIANT::iid, reinterpret_cast<void**>(&it));
    if (!it) return Error(u"the object has neither a length nor an enumerator", E_INVALIDARG, IAjaxEnum::iid);
    bool keyed = true;
    LONG position = 0;
    for (;;) {
      CComVariant v;
      ULONG fetched = 0;
      // Only a call that delivered exactly one value counts; anything else ends the walk.
      if (it->Next(1, &v, &fetched) != S_OK || fetched != 1) return S_OK;
      CComVariant element;
      if (keyed && FAILED(InvokeDispatchByName(kInvokeGet, false, &element, array, nullptr, {v}))) keyed = false;
      if (keyed) {
        hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, method, nullptr, {element, v});
      } else {
        hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, method, nullptr, {v, CComVariant(position)});
        ++position;
      }
      if (FAILED(hr)) return hr;
    }
  });
}

HRESULT CAjaxEnum::FindImpl(IDispatch* pArray, IDispatch* pMethod, bool once, VARIANT* result) {
  if (!result) return E_POINTER;
  VariantInit(result);
  if (!sys_) return Error(u"Enum outlived its Sys", E_FAIL, IAjaxEnum::iid);
  CComPtr<IDispatch> ctxDisp;
  HRESULT hr = sys_->NewEntity(&ctxDisp);
  if (FAILED(hr)) return hr;
  CComQIPtr<IEntityset> ctx(ctxDisp.p);
  if (!ctx) return E_NOINTERFACE;
  CComVariant missing = vltbase::MissingVariant();
  hr = ctx->put_Item(CComVariant(u"Method"), missing, CComVariant(pMethod));
  if (FAILED(hr)) return hr;
  ctx->put_Item(CComVariant(u"Length"), missing, CComVariant(0));
  ctx->put_Item(CComVariant(u"Once"), missing, CComVariant(once));
  CComVariant initial;
  if (!once) {
    CComPtr<IDispatch> array;
    hr = sys_->NewScriptObject(u"Array", &array);
    if (FAILED(hr)) return hr;
    initial = array.p;
  }
  hr = ctx->put_Item(CComVariant(u"Result"), missing, initial);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> self;
  InternalQueryInterface(IDispatch::iid, reinterpret_cast<void**>(&self));
  CComPtr<IDispatch> step;
  hr = vlt::core::CreateDelegateVB(self, u"_Find", CComVariant(ctxDisp.p), &step);
  if (FAILED(hr)) return hr;
  HRESULT walked = Each(pArray, step);
  CComVariant count;
  hr = ctx->get_Item(CComVariant(u"Length"), missing, &count);
  if (FAILED(hr)) return hr;
  if (vltbase::VariantToLong(count) != 0) return ctx->get_Item(CComVariant(u"Result"), missing, result);
  return walked;
}

HRESULT CAjaxEnum::Find(IDispatch* pArray, IDispatch* pMethod, VARIANT* result) {
  return atl::guard([&] { return FindImpl(pArray, pMethod, true, result); });
}

HRESULT CAjaxEnum::FindAll(IDispatch* pArray, IDispatch* pMethod, VARIANT* result) {
  return atl::guard([&] { return FindImpl(pArray, pMethod, false, result); });
}

HRESULT CAjaxEnum::_Find(VARIANT vValue, VARIANT vIndex, VARIANT vContext) {
  return atl::guard([&]() -> HRESULT {
    CComQIPtr<IEntityset> ctx = (vContext.vt == VT_DISPATCH || vContext.vt == VT_UNKNOWN) ? vContext.punkVal : nullptr;
    if (!ctx) return E_INVALIDARG;
    CComVariant missing = vltbase::MissingVariant();
    CComVariant method;
    HRESULT hr = ctx->get_Item(CComVariant(u"Method"), missing, &method);
    if (FAILED(hr)) return hr;
    if (method.vt != VT_DISPATCH || !method.pdispVal) return E_FAIL;
    CComVariant answer;
    hr = InvokeDispatchByName(kInvokeMethod, false, &answer, method.pdispVal, nullptr, {vValue, vIndex});
    if (FAILED(hr)) return hr;
    if (answer.vt != VT_BOOL || !answer.boolVal) return S_OK;  // only a true boolean matches
    CComVariant count, once;
    ctx->get_Item(CComVariant(u"Length"), missing, &count);
    ctx->get_Item(CComVariant(u"Once"), missing, &once);
    bool single = vltbase::VariantToBool(once);
    if (single) {
      hr = ctx->put_Item(CComVariant(u"Result"), missing, vValue);
      if (FAILED(hr)) return hr;
    } else {
      CComVariant found;
      hr = ctx->get_Item(CComVariant(u"Result"), missing, &found);
      if (FAILED(hr)) return hr;
      if (found.vt != VT_DISPATCH || !found.pdispVal) return E_FAIL;
      hr = InvokeDispatchByName(kInvokeMethod, false, nullptr, found.pdispVal, u"push", {vValue});
      if (FAILED(hr)) return hr;
    }
    ctx->put_Item(CComVariant(u"Length"), missing, CComVariant(vltbase::VariantToLong(count) + 1));
    return single ? E_FAIL : S_OK;  // E_FAIL stops the walk at the first match
  });
}

}  // namespace vlt::sysobj
