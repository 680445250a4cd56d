// The web-part catalog of all enabled plug-ins, for code that holds a plug-in context.
#include "vlttools.h"

namespace services {

CComPtr<IDispatch> BuildWebPartGroups(IDispatch*) {
  atl::check(E_NOTIMPL);
  return nullptr;
}

CComPtr<IXMLDOMNode> EachPluginOfContext(PluginWalkCallback, const VARIANT&, const VARIANT&, IDispatch*, bool, bool) {
  atl::check(E_NOTIMPL);
  return nullptr;
}

}  // namespace services
