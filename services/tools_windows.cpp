// The shell tools object's popup windows, start page, bands and tray messages.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::ShowBand(VARIANT, VARIANT) { return E_NOTIMPL; }

HRESULT CVLTTools::ShowStartPage(VARIANT) { return E_NOTIMPL; }

HRESULT CVLTTools::ShowPopupWindow(VARIANT, VARIANT) { return E_NOTIMPL; }

HRESULT CVLTTools::HidePopupWindow(VARIANT) { return E_NOTIMPL; }

HRESULT CVLTTools::LockPopupWindow() { return E_NOTIMPL; }

HRESULT CVLTTools::UnlockPopupWindow(VARIANT) { return E_NOTIMPL; }

HRESULT CVLTTools::CombineURLByBandGuid(VARIANT, BSTR*) { return E_NOTIMPL; }

HRESULT CVLTTools::PublishTrayMessage(VARIANT) { return E_NOTIMPL; }

}  // namespace services
