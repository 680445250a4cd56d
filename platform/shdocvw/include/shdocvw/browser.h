// The browser control: a browser object loads pages into the HTML engine (parsed, scripted, with
// the registered default behaviours), sources DWebBrowserEvents2 to its hosts and shows its
// document through a view. Hosts reach it through IWebBrowser2, by name, and through its
// connection point; IServiceProvider gives it as the top-level browser and as the browser app.
#pragma once

#include <string>

#include "mshtml/dom.h"
#include "shdocvw/view.h"
#include "shdocvw.h"

namespace vlt::shdocvw {

inline constexpr IID DIID_DWebBrowserEvents2 = "34A715A0-6587-11D0-924A-00C04FD705A2"_guid;
inline constexpr GUID SID_STopLevelBrowser = "4C96BE40-915C-11CF-99D3-00AA004AE837"_guid;
inline constexpr GUID SID_SWebBrowserApp = "0002DF05-0000-0000-C000-000000000046"_guid;

// DWebBrowserEvents2 dispatch ids.
inline constexpr DISPID DISPID_TITLECHANGE = 113, DISPID_BEFORENAVIGATE2 = 250, DISPID_NEWWINDOW2 = 251,
                        DISPID_NAVIGATECOMPLETE2 = 252, DISPID_ONQUIT = 253, DISPID_DOCUMENTCOMPLETE = 259,
                        DISPID_WINDOWCLOSING = 263, DISPID_NAVIGATEERROR = 271, DISPID_NEWWINDOW3 = 273;

// Navigate2 flags.
inline constexpr LONG navOpenInNewWindow = 0x1, navOpenInNewTab = 0x800, navOpenInBackgroundTab = 0x1000;

class WebBrowser;

// The program that holds browsers: new windows become its tabs.
class BrowserHost {
 public:
  virtual ~BrowserHost() = default;
  // A page or a caller asked for a new window or tab; the new browser, or null when refused.
  virtual CComPtr<IWebBrowser2> open_browser(const std::u16string& url, bool activate) = 0;
  virtual void close_browser(WebBrowser& b) = 0;
  // Its address or title changed.
  virtual void browser_changed(WebBrowser& b) = 0;
  // Shows its tab again (its modal dialog closed).
  virtual void activate_browser(WebBrowser&) {}
  // A right-click in one of its pages (`window`, a frame's included) that the page left to the
  // browser, on `target` at the window's (x, y).
  virtual void context_menu(WebBrowser&, html::Window& window, html::Element& target, int x, int y) {}
};

// A new browser whose document the server shows as view `id`.
HRESULT CreateWebBrowser(ViewServer& server, std::uint64_t id, BrowserHost* host, IWebBrowser2** out);
// The native object behind a browser of this process, else null.
WebBrowser* BrowserOf(IUnknown* unk);

class WebBrowser {
 public:
  virtual ~WebBrowser() = default;
  virtual std::uint64_t id() const = 0;
  virtual std::u16string url() const = 0;
  virtual std::u16string title() const = 0;
  virtual html::Window* window() = 0;
  virtual DocumentView& view() = 0;
  // Whether GoBack (-1) or GoForward (1) has a page to go to.
  virtual bool can_go(int delta) const = 0;
  // Ends the page (unload) and leaves the host; the object lives on while referenced.
  virtual void close() = 0;
};

}  // namespace vlt::shdocvw
