// The shell tools object's lists of plug-ins, entities, languages, themes, menus, bands, new
// items, web parts, options, toolbars, helps and alerts.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::GetPluginsForToolbar(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetEntities(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetLanguageItems(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetThemeItems(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetMenuItems(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginMenuItems(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetBandItems(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetNewItems(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginNewItems(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetWebParts(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetOptions(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginOptions(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetToolbars(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetHelps(IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetAlerts(IDispatch**) { return E_NOTIMPL; }

}  // namespace services
