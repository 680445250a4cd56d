// The surrogate host: runs one class of an in-process library as a local server, for activations
// that must happen in a process of their own (the elevation moniker). Started by the activating
// client as `vltsurrogate <library> {CLSID} -Embedding`; serves one creation and ends once no
// other process holds a reference on what it served: its client released it, or ended (the
// client's connection ends, and with it what it held).
#include <dlfcn.h>

#include <string>

#include "atl/object.h"
#include "com/com.h"
#include "com/internal/activation.h"
#include "win32/message.h"

namespace {

UINT_PTR g_timer = 0;
bool g_served = false;

class Factory final : public atl::Object<Factory, IClassFactory> {
 public:
  CComPtr<IClassFactory> inner;
  DWORD cookie = 0;
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!inner) return CO_E_SERVER_EXEC_FAILURE;
    HRESULT hr = inner->CreateInstance(outer, riid, ppv);
    g_served = true;
    inner.Release();  // one creation: the library's own count now tells when to end
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

// The library's own unload count cannot tell: this process's own objects count in it too.
void CALLBACK_check(HWND, UINT, UINT_PTR, DWORD) {
  if (g_served && vlt::com::references_held_by_other_processes() == 0) PostQuitMessage(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  CLSID clsid;
  std::u16string text = vlt::from_utf8(argv[2]);
  if (FAILED(CLSIDFromString(text.c_str(), &clsid))) return 2;
  void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) return 3;
  auto getClass = reinterpret_cast<PFN_DllGetClassObject>(dlsym(lib, "DllGetClassObject"));
  if (!getClass) return 3;
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  auto f = atl::make<Factory>();
  if (FAILED(getClass(clsid, IClassFactory::iid, reinterpret_cast<void**>(&f->inner))) || !f->inner) return 4;
  if (FAILED(CoRegisterClassObject(clsid, static_cast<IClassFactory*>(f.p), CLSCTX_LOCAL_SERVER, REGCLS_SINGLEUSE,
                                   &f->cookie)))
    return 5;
  g_timer = SetTimer(nullptr, 0, 200, CALLBACK_check);
  // Nobody came, or a client that still runs never let go: the host does not outlive its purpose
  // by much.
  SetTimer(nullptr, 0, 300000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(0); });
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  CoRevokeClassObject(f->cookie);
  f.Release();
  CoUninitialize();
  return 0;
}
