// A window's script: the JScript engine with the window as its global object. Inline on...
// attributes compile to functions with the element, its form and the document in scope; page
// <script> blocks run at load; execScript and timers given as text run here.
#pragma once

#include <memory>

#include "mshtml/window.h"

namespace vlt::html {

// Gives the window (and its document) a script engine, closed when the window unloads or ends.
// Script's hold on the window object is weak, so script keeps no window alive.
HRESULT enable_script(Window& w);

}  // namespace vlt::html
