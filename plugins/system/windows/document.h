// The engine document of one of the system's windows: its browser, whose view the process's view
// server serves, and the desktop window that shows that view.
#pragma once

#include <functional>
#include <string>

#include "mshtml/value.h"
#include "shdocvw/browser.h"
#include "win32/screen.h"

namespace vltsystem {

// The navigation filter applied to a window's browser: whether it may load `url`; script the
// filter runs instead runs in its page.
bool FilterWindowNavigation(vlt::shdocvw::WebBrowser& b, const std::u16string& url);

struct WindowDocument {
  CComPtr<IWebBrowser2> browser;
  vlt::desktop::WindowId window = 0;

  // A hidden desktop window at `rect` over a new browser that `host` hosts, its pages a dialog's
  // (Escape closes them, `args` their dialogArguments), navigated to `url` unless it is empty.
  // `closed` runs when the person closed the browser page that showed it (as the window's close
  // box). Raises when the process cannot show windows.
  void Create(vlt::shdocvw::BrowserHost* host, const std::u16string& url, const std::u16string& caption, const RECT& rect,
              const vlt::html::Value& args, std::function<void()> closed);
  // Hides the desktop window and closes the browser windows that show it; the page stays loaded
  // and shows again in a new one.
  void Hide();
  // Closes the browser's windows and ends the page and the desktop window.
  void Destroy();
  vlt::shdocvw::WebBrowser* Native() const { return browser ? vlt::shdocvw::BrowserOf(browser) : nullptr; }
  explicit operator bool() const { return browser != nullptr; }
};

}  // namespace vltsystem
