// The item type of the benchmarks' plain items: an entity that does nothing of its own, so that
// what is timed is the catalog service's own path.
#pragma once

#include "VltBase.h"
#include "atl/object.h"

namespace bench {

constexpr char16_t kType[] = u"{6E1A7F20-3B8C-4D5E-9F01-A2B3C4D5E6F7}";

class CThing final : public atl::Object<CThing, IDispatch, IEntityBase> {
 public:
  HRESULT GetTypeInfoCount(UINT* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }
  HRESULT EntityNew(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdatePre(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityUpdate(IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityDelete(BSTR) override { return S_OK; }
  HRESULT EntityCopy(BSTR, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntitySelectClause(IDispatch*, BSTR* v) override { return *v = nullptr, S_OK; }
  HRESULT EntityProperties(BSTR, IDispatch*) override { return S_OK; }
  HRESULT EntityExport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImportPre(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
  HRESULT EntityImport(IDispatch*, IDispatch*, IDispatch*) override { return S_OK; }
};

}  // namespace bench
