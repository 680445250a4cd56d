// The configuration store: the system's configuration merged with every registered plug-in's.
#include "VeltraneGeneral2.h"
#include "atl/module.h"

namespace services {
namespace {

class CConfig final : public atl::Object<CConfig, atl::IDispatchImpl<IConfig>, IDisposable> {
 public:
  HRESULT Init(VARIANT_BOOL) override { return E_NOTIMPL; }
  HRESULT GetValue(BSTR, VARIANT, VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetValues(BSTR, VARIANT, VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetValue2(BSTR, IDispatch*, VARIANT, VARIANT*) override { return E_NOTIMPL; }
  HRESULT GetConfigXML(BSTR*) override { return E_NOTIMPL; }
  HRESULT PutConfigXML(BSTR) override { return E_NOTIMPL; }
  HRESULT GetNodeRoot(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetNodePlugins(IDispatch**) override { return E_NOTIMPL; }
  HRESULT GetNodePlugin(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT Check() override { return E_NOTIMPL; }
  HRESULT CheckData(IDispatch*, IDispatch**) override { return E_NOTIMPL; }
  HRESULT EnablePlugins(VARIANT) override { return E_NOTIMPL; }
  HRESULT DisablePlugins(VARIANT) override { return E_NOTIMPL; }
  HRESULT IsPluginValid(BSTR, VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT GetGuidPath(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetNameGuid(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetVeltraneVersion(BSTR*) override { return E_NOTIMPL; }
  HRESULT Dispose() override { return S_OK; }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(Config, services::CConfig)
