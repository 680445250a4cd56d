// Shared pieces of the HTTP request objects: character sets, form text, entity sets and reading
// request parameters by name.
#pragma once

#include <string>
#include <string_view>

#include "VeltraneCore.h"
#include "atl/ptr.h"

namespace vlt::net {

// The code page named by the charset= part of a content type; -1 when there is none or the
// platform does not know the name.
LONG CharsetCodePage(std::u16string_view contentType);
// A new, empty entity set of this library.
HRESULT NewEntityset(IEntityset** out);
// The set's current record as name=value text, both escaped in the code page.
HRESULT FormText(IEntityset* set, LONG codePage, std::u16string& out);
// A parameter of a request's parameter object (an entity set's field or a script object's
// property); VT_EMPTY when the object is null or lacks it.
CComVariant ReadParam(IDispatch* params, const char16_t* name);
// Whether v holds a value (not empty, null or missing).
bool HasValue(const VARIANT& v);

}  // namespace vlt::net
