// Reg: registry paths for script and for other processes.
#include "host_util.h"
#include "registry_path.h"

#include "atl/module.h"
#include "vltbase/variant_util.h"

namespace vlt::core::host {

class CReg : public atl::Object<CReg, atl::IDispatchImpl<IReg>, ISupportErrorInfo, IProvideClassInfo, IObjectSafety> {
 public:
  HRESULT Write(BSTR bstrName, VARIANT vValue, VARIANT vType) override {
    (void)vvType(vType);
    HRESULT hr = WriteRegistryPath(vlt::bstr_view(bstrName), vValue);
    if (FAILED(hr)) return Error(u"The registry value could not be written.", hr, IReg::iid);
    return hr;
  }
  HRESULT Read(BSTR bstrName, VARIANT vDefault, VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    return ReadRegistryPathDefault(vlt::bstr_view(bstrName), vDefault, result);
  }
  HRESULT Delete(BSTR bstrName) override {
    HRESULT hr = DeleteRegistryPath(vlt::bstr_view(bstrName));
    if (hr == E_ACCESSDENIED)
      return Error(u"A root key, a key directly under it, the class store or one of its collections cannot be deleted.",
                   hr, IReg::iid);
    if (hr == E_INVALIDARG) return Error(u"A registry path cannot hold a NUL character.", hr, IReg::iid);
    if (FAILED(hr)) return Error(u"The registry key or value could not be deleted.", hr, IReg::iid);
    return hr;
  }
  HRESULT Keys(BSTR bstrName, VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    return EnumRegistryKeys(vlt::bstr_view(bstrName), result);
  }
  HRESULT Values(BSTR bstrName, VARIANT* result) override {
    if (!result) return E_POINTER;
    VariantInit(result);
    return EnumRegistryValues(vlt::bstr_view(bstrName), result);
  }
  HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return riid == IReg::iid ? S_OK : S_FALSE; }
  HRESULT GetClassInfo(ITypeInfo** out) override { return atl::GetClassTypeInfo(coclass_Reg, out); }
  VLT_HOST_NOT_SAFE_FOR_SCRIPTING

 private:
  // The type argument is read and then not used: the stored type follows from the value.
  static LONG vvType(const VARIANT& v) { return vltbase::VariantToLong(v, -1); }
};

}  // namespace vlt::core::host

VLT_OBJECT_ENTRY_AUTO(Reg, vlt::core::host::CReg)
