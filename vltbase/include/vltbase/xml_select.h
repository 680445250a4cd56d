// Selections in XML DOM nodes of any library (the DOM is reached through its dispatch face, so that
// code which does not link the DOM selects the same way): one node, one value, a set of values.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "atl/ptr.h"

namespace vltbase {

// The first node the path selects; null when the node is null, nothing is selected or the
// selection fails (a path the DOM refuses selects nothing).
CComPtr<IDispatch> SelectSingleNode(IDispatch* node, std::u16string_view xpath);
// The selected node's value converted to vt; false when nothing is selected or it does not convert.
bool SelectNodeValue(IDispatch* node, std::u16string_view xpath, VARTYPE vt, CComVariant& out);
// The non-empty values of every node the path selects, lower-cased (ProgIDs, class names).
void SelectLowerValues(IDispatch* node, std::u16string_view xpath, std::set<std::u16string>& out);

}  // namespace vltbase
