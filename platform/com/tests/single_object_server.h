// A local server test program's class: one object that every client is handed, served until the
// program's loop ends.
#pragma once

#include "atl/object.h"
#include "win32/message.h"

namespace vlt::test {

class SingleObjectFactory final : public atl::Object<SingleObjectFactory, IClassFactory> {
 public:
  CComPtr<IDispatch> single;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return single->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// Serves `obj` as the class `clsid` until the thread's loop quits: 0, or 3 when the class could not
// be registered. The program quits on its own after a minute, so that a failed test leaves no
// server behind.
inline int serve_single_object(const CLSID& clsid, IDispatch* obj) {
  SetTimer(nullptr, 0, 60000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
  auto f = atl::make<SingleObjectFactory>();
  f->single = obj;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(f.p), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    return 3;
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  CoRevokeClassObject(cookie);
  return 0;
}

}  // namespace vlt::test
