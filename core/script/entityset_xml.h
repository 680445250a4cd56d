// The XML field form of an entity set's current record: one element "field" per field, with the
// attributes "name" and "type" (the VARTYPE) and the value as text (hexadecimal for byte arrays
// and persisted objects).
#pragma once

#include "atl/ptr.h"

namespace vlt::core {

class CEntityRecordList;

// Answered by any XML node the DOM offers (IXMLDOMNode); false when the DOM is not built in.
bool IsXmlNode(IDispatch* d);
HRESULT SaveRecordToXml(CEntityRecordList& store, IDispatch* node);
HRESULT LoadRecordFromXml(CEntityRecordList& store, IDispatch* node);

}  // namespace vlt::core
