// The language store: user-interface texts of the current language, with "en-us" behind them.
#include "VeltraneGeneral2.h"
#include "atl/module.h"

namespace services {
namespace {

class CLanguage final : public atl::Object<CLanguage, atl::IDispatchImpl<ILanguage>, IDisposable> {
 public:
  HRESULT Init(IDispatch*) override { return E_NOTIMPL; }
  HRESULT GetValue(BSTR, VARIANT, VARIANT, VARIANT, BSTR*) override { return E_NOTIMPL; }
  HRESULT GetValues(BSTR, VARIANT, VARIANT, VARIANT, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_Current(BSTR*) override { return E_NOTIMPL; }
  HRESULT get_Locale(LONG*) override { return E_NOTIMPL; }
  HRESULT getItem(BSTR, BSTR*) override { return E_NOTIMPL; }
  HRESULT Dispose() override { return S_OK; }
};

}  // namespace
}  // namespace services

VLT_OBJECT_ENTRY_AUTO(Language, services::CLanguage)
