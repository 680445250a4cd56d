// What other parts of the core library need of the control tree.
#pragma once

#include "com/interfaces.h"
#include "mshtml/behavior.h"

namespace vlt::page {

// The element a value denotes: an element itself, or a control's bound element. E_INVALIDARG
// for null or a disposed control; the interface query's error for anything else.
HRESULT GetHtmlElementOf(const VARIANT& value, IHTMLElement** element, IDispatch** dispatch = nullptr);

}  // namespace vlt::page
