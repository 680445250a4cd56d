// What the data-file tests and their child program share: the core library's and the general
// plug-in's classes, a counting front of the schema check, and small file helpers.
#pragma once

#include <dlfcn.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "../../platform/ado/tests/core_schema.h"
#include "VeltraneServer.h"
#include "ado/database.h"
#include "atl/module.h"
#include "atl/object.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/registry.h"

namespace data_test {

constexpr CLSID CLSID_FakeGeneralTools = "5D0B3A61-2F7C-4E19-A0B2-93C4D5E6F708"_guid;

// Registers the core library (entity sets, lists) and the general plug-in the way the install does.
inline HRESULT RegisterCore(const std::string& buildDir) {
  for (const char* name : {"/lib/libVeltraneCore.so", "/lib/libVeltraneGeneral.so"}) {
    std::string path = buildDir + name;
    void* lib = dlopen(path.c_str(), RTLD_NOW);
    if (!lib) return E_FAIL;
    auto reg = reinterpret_cast<HRESULT (*)()>(dlsym(lib, "DllRegisterServer"));
    HRESULT hr = reg ? reg() : E_FAIL;
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// In front of the general plug-in's schema check: counts the checks and clears and can fail a
// check; otherwise the real one answers.
class CFakeGeneralTools final : public atl::Object<CFakeGeneralTools, IDispatch> {
 public:
  static inline int checks = 0, clears = 0;
  static inline HRESULT checkResult = S_OK;
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT, LCID, DISPID* ids) override {
    std::u16string n = names[0];
    if (vlt::iequals(n, u"CheckData")) return *ids = 1, S_OK;
    if (vlt::iequals(n, u"ClearData")) return *ids = 2, S_OK;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override {
    if (!p || p->cArgs != 3) return DISP_E_BADPARAMCOUNT;
    if (id == 2) {
      ++clears;
    } else {
      ++checks;
      if (FAILED(checkResult)) return checkResult;
    }
    static constexpr CLSID kRealTools = "24350069-7A34-425B-BA7E-75D51B286875"_guid;
    CComPtr<IDispatch> real;
    HRESULT hr = CoCreateInstance(kRealTools, nullptr, CLSCTX_INPROC_SERVER, IDispatch::iid, reinterpret_cast<void**>(&real));
    if (FAILED(hr)) return hr;
    return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, real, id == 2 ? u"ClearData" : u"CheckData",
                                         {p->rgvarg[2], p->rgvarg[1], p->rgvarg[0]});
  }
};

// Registers the stand-in under "VeltraneGeneral.Tools" for this process, and the library's own
// classes that the tests create by CLSID.
inline DWORD RegisterFakeGeneral() {
  CComPtr<IUnknown> factory;
  atl::CreateClassFactory(&atl::CreateAndQuery<CFakeGeneralTools>, IUnknown::iid, reinterpret_cast<void**>(&factory));
  DWORD cookie = 0;
  CoRegisterClassObject(CLSID_FakeGeneralTools, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  LPOLESTR text = nullptr;
  StringFromCLSID(CLSID_FakeGeneralTools, &text);
  vlt::reg::set_string(HKEY_CLASSES_ROOT, u"VeltraneGeneral.Tools\\CLSID", u"", text);
  CoTaskMemFree(text);
  return cookie;
}

// A data file with the core schema, keyed with the password.
inline void MakeCoreFile(const std::string& path, std::u16string_view password) {
  vlt::ado::create_file(path, password, false);
  auto c = vlt::ado::Connection::open(path, password);
  for (const std::u16string& sql : vlt::ado::test::CoreSchema()) c->execute(sql);
  // As the general plug-in leaves a file it made: at its schema version 2.
  c->execute(u"insert into VLT_PluginVersion (PluginGuid,FileVersion) values ('{00000000-0000-0000-0001-000000000001}',2)");
  c->close();
  vlt::ado::pool_flush(path);  // its maker lets go of it, as a data manager closing it does
}

}  // namespace data_test
