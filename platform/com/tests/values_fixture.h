// Small COM objects the value tests hand to VARIANTs and arrays.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "atl/ptr.h"
#include "com/com.h"

namespace vlt::test {

// Counts its references; answers IUnknown and IDispatch. Invoke of DISPID_VALUE (property get)
// answers `value` when has_value is set.
class CountedDispatch final : public IDispatch {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IUnknown::iid || riid == IDispatch::iid) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    ++invokes;
    last_flags = flags;
    if (id != DISPID_VALUE || !has_value) return DISP_E_MEMBERNOTFOUND;
    if (params && params->cArgs) return DISP_E_BADPARAMCOUNT;
    if (!result) return S_OK;
    VariantInit(result);
    return VariantCopy(result, &value);
  }

  ~CountedDispatch() { VariantClear(&value); }
  std::atomic<ULONG> refs{1};
  int invokes = 0;
  WORD last_flags = 0;
  bool has_value = false;
  VARIANT value{};
};


// VARIANTs of a given type and value, for tables of conversion and comparison cases.
template <class T>
CComVariant typed(VARTYPE vt, T value) {
  CComVariant v;
  v.vt = vt;
  std::memcpy(&v.llVal, &value, sizeof value);
  return v;
}
inline CComVariant i1(CHAR x) { return typed(VT_I1, x); }
inline CComVariant ui1(BYTE x) { return typed(VT_UI1, x); }
inline CComVariant i2(SHORT x) { return typed(VT_I2, x); }
inline CComVariant ui2(USHORT x) { return typed(VT_UI2, x); }
inline CComVariant i4(LONG x) { return typed(VT_I4, x); }
inline CComVariant ui4(ULONG x) { return typed(VT_UI4, x); }
inline CComVariant i8(LONGLONG x) { return typed(VT_I8, x); }
inline CComVariant ui8(ULONGLONG x) { return typed(VT_UI8, x); }
inline CComVariant r4(FLOAT x) { return typed(VT_R4, x); }
inline CComVariant r8(DOUBLE x) { return typed(VT_R8, x); }
inline CComVariant date(DATE x) { return typed(VT_DATE, x); }
inline CComVariant cy(LONGLONG scaled) { return typed(VT_CY, scaled); }
inline CComVariant boolean(bool b) { return typed(VT_BOOL, static_cast<VARIANT_BOOL>(b ? VARIANT_TRUE : VARIANT_FALSE)); }
inline CComVariant err(SCODE x) { return typed(VT_ERROR, x); }
inline CComVariant str(const char16_t* s) { return CComVariant(s); }
inline CComVariant empty() { return CComVariant(); }
inline CComVariant null() { CComVariant v; v.vt = VT_NULL; return v; }
inline CComVariant dec(const char16_t* text) {
  CComVariant v;
  v.vt = VT_DECIMAL;
  EXPECT_EQ(VarDecFromStr(text, 0, 0, &v.decVal), S_OK) << vlt::to_utf8(text);
  return v;
}

}  // namespace vlt::test
