#include <cstring>

#include "values.h"

using namespace vlt::values;

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  VARTYPE vt = v->vt;
  if (!is_valid_vt(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {  // a reference does not own what it points at
    if (vt & VT_ARRAY) {
      if (v->parray) {
        HRESULT hr = SafeArrayDestroy(v->parray);
        if (FAILED(hr)) return hr;  // a locked array stays with its holder
      }
    } else if (vt == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (v->punkVal) v->punkVal->Release();
    }
  }
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
  return S_OK;
}

namespace {
// Deep copy of a by-value variant into raw (uninitialised or cleared) storage.
HRESULT copy_value(VARIANT* dst, const VARIANT* src) {
  VARIANT tmp = *src;
  VARTYPE vt = src->vt;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      tmp.parray = nullptr;
      if (src->parray) {
        HRESULT hr = SafeArrayCopy(src->parray, &tmp.parray);
        if (FAILED(hr)) return hr;
      }
    } else if (vt == VT_BSTR) {
      if (src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (tmp.punkVal) tmp.punkVal->AddRef();
    }
  }
  *dst = tmp;
  return S_OK;
}

// dst becomes a copy of src's value, made before dst is cleared: src may live inside dst's value.
HRESULT copy_over(VARIANT* dst, const VARIANT* src) {
  VARIANT tmp;
  HRESULT hr = copy_value(&tmp, src);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dst);
  if (FAILED(hr)) {
    VariantClear(&tmp);
    return hr;
  }
  *dst = tmp;
  return S_OK;
}
}  // namespace

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!is_valid_vt(src->vt)) return DISP_E_BADVARTYPE;
  if (dst == src) return S_OK;
  return copy_over(dst, src);
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!is_valid_vt(src->vt)) return DISP_E_BADVARTYPE;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dst, src);
  if (!src->byref) return E_INVALIDARG;
  VARTYPE base = src->vt & ~VT_BYREF;
  VARIANT val;
  VariantInit(&val);
  if (base == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    if (inner->vt & VT_BYREF) return E_INVALIDARG;  // one level of indirection, as OLE allows
    val = *inner;
  } else {
    val.vt = base;
    if (base & VT_ARRAY) {
      val.parray = *src->pparray;
    } else if (base == VT_DECIMAL) {
      val.decVal = *src->pdecVal;
    } else {
      ULONG size = element_size(base);
      if (!size) return DISP_E_BADVARTYPE;
      std::memcpy(&val.llVal, src->byref, size);
    }
  }
  return copy_over(dst, &val);
}
