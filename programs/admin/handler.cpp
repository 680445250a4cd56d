// The machine-wide registry writer.
#include "VeltraneAdmin.h"
#include "atl/module.h"

namespace {
class CHandler final : public atl::Object<CHandler, atl::IDispatchImpl<IHandler>> {
 public:
  HRESULT method_1(VARIANT, VARIANT, VARIANT) override { return E_NOTIMPL; }
};
}  // namespace

VLT_BEGIN_OBJECT_MAP()
VLT_OBJECT_ENTRY(Handler, CHandler)
VLT_END_OBJECT_MAP()
