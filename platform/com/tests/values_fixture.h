// Small COM objects the value tests hand to VARIANTs and arrays.
#pragma once

#include <atomic>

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

}  // namespace vlt::test
