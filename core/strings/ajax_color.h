// The colour records of the UI object (UI.CreateColor): three channels, the "#RRGGBB" text and the
// packed 24-bit value. Declared without the generated interfaces so that the UI object's code can
// call it directly.
#pragma once

#include "com/interfaces.h"

namespace vlt::core::strings {

// A new colour from UI.CreateColor's arguments: with g missing (VT_ERROR) r is a colour text or
// number, otherwise r, g and b are the channels. A text that does not parse gives black; only a
// failure to create the object is returned. *out is the colour's IAjaxColor (a dual interface).
HRESULT CreateAjaxColor(const VARIANT& r, const VARIANT& g, const VARIANT& b, IDispatch** out);

}  // namespace vlt::core::strings
