// The run-monitor timer: ends its own process when a time-out runs out before it is stopped.
#include "VeltraneGeneral2.h"
#include "atl/module.h"

namespace services {
namespace {

class CRunMonitorTimer final : public atl::Object<CRunMonitorTimer, atl::IDispatchImpl<IRunMonitorTimer>> {
 public:
  HRESULT Start(LONG) override { return E_NOTIMPL; }
  HRESULT Stop() override { return S_OK; }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(RunMonitorTimer, services::CRunMonitorTimer)
