// The host's context of a web part in the tests: a script object of the page, reached as the
// context interface, so that each call a web part makes on its host shows in the page's log.
#pragma once

#include "atl/object.h"
#include "shared/context.h"

namespace vlt::webparts::test {

// Every call goes to the script object's member of that name.
class ScriptContext : public atl::Object<ScriptContext, IDispatch> {
 public:
  CComPtr<IDispatch> target;
  HRESULT QueryInterfaceExtra(REFIID riid, void** ppv) {
    if (riid != vlt::webparts::kPageWebPartContextIid) return *ppv = nullptr, E_NOINTERFACE;
    *ppv = static_cast<IDispatch*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT GetTypeInfoCount(UINT* c) override { return *c = 0, S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT n, LCID lcid, DISPID* ids) override {
    return target->GetIDsOfNames(iid, names, n, lcid, ids);
  }
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* dp, VARIANT* r, EXCEPINFO* e, UINT* a) override {
    return target->Invoke(id, iid, lcid, flags, dp, r, e, a);
  }
};

}  // namespace vlt::webparts::test
