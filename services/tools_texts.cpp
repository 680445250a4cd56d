// The shell tools object's readers of one plug-in: texts, the translated node, search nodes and
// entity capabilities.
#include "vlttools.h"

namespace services {

HRESULT CVLTTools::GetPluginText(BSTR, BSTR*) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginEntityText(BSTR, LONG, BSTR*) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginEntityBandGuid(BSTR, LONG, BSTR*) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginXMLNode(BSTR, IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginEntitySearchXMLNode(BSTR, LONG, IDispatch**) { return E_NOTIMPL; }
HRESULT CVLTTools::GetPluginEntityUseCode(BSTR, LONG, VARIANT_BOOL*) { return E_NOTIMPL; }

}  // namespace services
