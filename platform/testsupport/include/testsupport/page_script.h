// A page's script as the tests (and benchmarks) read it: an expression run in a window, its value
// as text.
#pragma once

#include <string>
#include <string_view>

#include "com/strings.h"
#include "mshtml/window.h"

namespace vlt::test {

// The expression's String() in the window; "error: <message>" when it threw, "error" when it
// did not run at all.
inline std::u16string ScriptText(vlt::html::Window& w, std::u16string_view expr) {
  vlt::html::Value v;
  HRESULT hr = w.exec_script(u"(function () { try { return String(" + std::u16string(expr) +
                                 u"); } catch (e) { return 'error: ' + e.message; } })()",
                             u"javascript", &v);
  return FAILED(hr) ? u"error" : v.to_string();
}
inline std::string ScriptTextUtf8(vlt::html::Window& w, std::u16string_view expr) { return vlt::to_utf8(ScriptText(w, expr)); }

}  // namespace vlt::test
