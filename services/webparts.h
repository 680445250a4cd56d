// The web-part group records of one plug-in, shared by the shell tools object's web-part list and
// the web-part catalog of a plug-in context.
#pragma once

#include <string>

#include "atl/ptr.h"
#include "msxml/com.h"

namespace services {

// Appends to list (an entity set) one group record per "group" child of webparts (the plug-in's
// webparts element, already translated), each with its web part records. Raises atl::com_error.
void AddWebPartGroups(IDispatch* list, IXMLDOMNode* webparts, const std::u16string& pluginGuid);

}  // namespace services
