// The DOM's COM face: the interfaces generated from msxml.vidl (IXMLDOMNode, IXMLDOMDocument2, ...)
// and the bridge between COM objects and the native handles of msxml/dom.h. A node has one COM
// object while anyone holds it, so both faces agree on identity.
#pragma once

#include "atl/ptr.h"
#include "msxml.h"
#include "msxml/dom.h"

namespace msxml {

// A new, empty DOMDocument (the class Msxml2.DOMDocument creates).
HRESULT CreateDocument(IXMLDOMDocument2** out);
// The COM object of a node (null for a null node).
CComPtr<IXMLDOMNode> ToCom(const Node& n);
// The native handle of one of this DOM's COM nodes; null for anything else.
Node FromCom(IUnknown* unk);

}  // namespace msxml
