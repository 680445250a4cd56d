// Machine-wide writes go through the registry writer of VeltraneAdmin, activated through the
// elevation moniker: the platform runs it in a process of its own, as the same user.
#include "atl/object.h"
#include "com/strings.h"
#include "services.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"

namespace services {

namespace {

HRESULT CreateElevatedObject(HWND__* owner, REFCLSID clsid, REFIID riid, void** out) {
  OLECHAR id[40] = {};
  StringFromGUID2(clsid, id, 40);  // braced, upper case
  std::u16string name = u"Elevation:Administrator!new:" + std::u16string(id);
  BIND_OPTS3 opts{};
  opts.cbStruct = sizeof opts;
  opts.dwClassContext = CLSCTX_LOCAL_SERVER;
  opts.hwnd = owner;
  return CoGetObject(name.c_str(), &opts, riid, out);
}

CComPtr<IDispatch> CreateRegistryWriter() {
  CComPtr<IDispatch> handler;
  // The platform's handler interface travels by its dispatch face.
  atl::check(CreateElevatedObject(nullptr, kHandlerClsid, IDispatch::iid, reinterpret_cast<void**>(&handler)));
  return handler;
}

}  // namespace

void WriteDisabledList(const std::u16string& text) {
  CComPtr<IDispatch> handler = CreateRegistryWriter();
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, handler, u"method_1",
                                           {CComVariant(kDisabledValue), vltbase::MissingVariant(),
                                            CComVariant(text.c_str())}));
}

}  // namespace services
