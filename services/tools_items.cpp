// The shell tools object's item navigation, pickers and item icons.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::SelectCatalog(IDispatch*, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::SelectItem(IDispatch*, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::ShowHTMLEditorDialog(VARIANT, VARIANT*) { return E_NOTIMPL; }

HRESULT CVLTTools::GetItemEntityInfo(BSTR, VARIANT, VARIANT, IDispatch**) { return E_NOTIMPL; }

HRESULT CVLTTools::GotoItem(BSTR, BSTR, VARIANT, VARIANT, VARIANT, VARIANT, VARIANT) { return E_NOTIMPL; }

HRESULT CVLTTools::GetItemIcon(BSTR, LONG, BSTR, VARIANT, BSTR*) { return E_NOTIMPL; }

}  // namespace services
