// The shell tools object's plug-in calls (Call_A, Call_A2 through the asynchronous method class),
// the system plug-in's service windows and the host identity.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::CallPluginAsync(DISPPARAMS*, VARIANT*, bool) { return E_NOTIMPL; }

// Only late-bound callers reach the working path (Invoke); the vtable entries are not served.
HRESULT CVLTTools::Call_A(VARIANT, BSTR, BSTR, SAFEARRAY*, LONG* pnCookie) {
  if (pnCookie) *pnCookie = 0;
  return E_NOTIMPL;
}

HRESULT CVLTTools::Call_A2(VARIANT, VARIANT, BSTR, BSTR, SAFEARRAY*, LONG* pnCookie) {
  if (pnCookie) *pnCookie = 0;
  return E_NOTIMPL;
}

HRESULT CVLTTools::WindowService_OpenDialog(BSTR, VARIANT, VARIANT, VARIANT, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::WindowService_OpenWindow(BSTR, VARIANT, VARIANT, VARIANT, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::Local_OpenDialog(BSTR, VARIANT, VARIANT, VARIANT, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::get_InVeltraneAgent(VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT CVLTTools::get_InVeltrane(VARIANT_BOOL*) { return E_NOTIMPL; }

HRESULT CVLTTools::GetClientId(BSTR*) { return E_NOTIMPL; }

}  // namespace services
