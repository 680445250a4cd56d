// A window's script: the JScript engine with the window as its global object. Inline on...
// attributes compile to functions with the element, its form and the document in scope; page
// <script> blocks run at load; execScript and timers given as text run here.
#pragma once

#include <memory>

#include "mshtml/window.h"

namespace vlt::html {

// Gives the window (and its document) a script engine. A window with script keeps itself alive
// through the engine until unload(), which closes the engine.
HRESULT enable_script(Window& w);

}  // namespace vlt::html
