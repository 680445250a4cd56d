// The string helper object (Sys.String, String2 in page script; VeltraneCore.AjaxString).
#pragma once

#include "com/interfaces.h"

namespace vlt::core::strings {

// A new string helper serving `page` (not referenced: the page outlives the helpers that Sys
// hands out for it; null for none). *out is its IAjaxString (a dual interface).
HRESULT CreateAjaxString(IDispatch* page, IDispatch** out);

}  // namespace vlt::core::strings
