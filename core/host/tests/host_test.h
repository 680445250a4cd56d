// Helpers of the host-services tests: creating the library's classes from its class list, a page
// that says whether it is restricted, and short VARIANT builders.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneCoreHost.h"
#include "atl/module.h"
#include "com/strings.h"
#include "testsupport/home.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"

namespace hosttest {

template <class I>
CComPtr<I> Create(REFCLSID clsid) {
  for (const atl::ObjectEntry& e : atl::detail::auto_entries()) {
    if (e.info && e.info->clsid == clsid) {
      CComPtr<I> p;
      EXPECT_EQ(e.create(nullptr, I::iid, reinterpret_cast<void**>(&p)), S_OK);
      return p;
    }
  }
  ADD_FAILURE() << "class not listed";
  return nullptr;
}

// A page object with the one member Tools asks for.
class FakePage : public atl::Object<FakePage, IDispatch> {
 public:
  bool restricted = true;
  bool answers = true;
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    if (answers && vlt::iequals(std::u16string_view(names[0]), u"Restricted")) {
      ids[0] = 1;
      return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    VariantInit(result);
    result->vt = VT_BOOL;
    result->boolVal = restricted ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
};

inline CComVariant Str(std::u16string_view s) { return CComVariant(s); }
inline CComVariant Missing() { return vltbase::MissingVariant(); }
inline CComVariant Null() {
  CComVariant v;
  v.vt = VT_NULL;
  return v;
}
inline std::string U8(std::u16string_view s) { return vlt::to_utf8(s); }

// A Tools object for a trusted host program (the guarded members work).
inline CComPtr<ITools> TrustedTools() {
  auto tools = Create<ITools>(CLSID_Tools);
  CComQIPtr<IToolsHost> host(tools);
  host->SetTrustedHost(VARIANT_TRUE);
  return tools;
}

// A fresh folder of this test process's home for files.
inline std::u16string Folder(const char* name) {
  std::u16string path = vlt::from_utf8(vlt::test::home() + "/" + name);
  CreateDirectoryW(path.c_str(), nullptr);
  return path;
}

}  // namespace hosttest
