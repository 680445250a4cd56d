// What the model reads through its page's object package: XML attributes and records.
#pragma once

#include "atl/ptr.h"

namespace bars {

// An attribute of an XML element through the package's attribute reader, with its default.
CComVariant ReadAttribute(IDispatch* package, IDispatch* node, const char16_t* name, const VARIANT& def);
// A new attribute record (the package's Sys.Entity).
CComPtr<IDispatch> NewRecord(IDispatch* package);
// A field of an attribute record as stored; the default only when the field has no value.
void ReadRecord(IDispatch* record, BSTR name, const VARIANT& def, VARIANT* value);

}  // namespace bars
