// The browser control: a browser object loads pages into the HTML engine (parsed, scripted, with
// the registered default behaviours), sources DWebBrowserEvents2 to its hosts and shows its
// document through a view. Hosts reach it through IWebBrowser2, by name, and through its
// connection point; IServiceProvider gives it as the top-level browser and as the browser app.
#pragma once

#include <optional>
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

// Navigate2 flags. navNoHistory: the page takes the current one's place in the history.
inline constexpr LONG navOpenInNewWindow = 0x1, navNoHistory = 0x2, navOpenInNewTab = 0x800,
                      navOpenInBackgroundTab = 0x1000;

class WebBrowser;

// A page asks for a dialog: modal (the page waits for its returnValue) or modeless (the page gets
// its window at once).
struct DialogRequest {
  std::u16string url;  // absolute, as the navigation rule leaves it
  html::Value args;    // its dialogArguments; empty where the page may not hand them on
  std::u16string features;
  bool modal = true;
  int width = -1, height = -1;  // dialogWidth and dialogHeight of the features, in pixels; -1 when not given
};

// dialogWidth and dialogHeight of a dialog's features ("dialogWidth:300px; dialogHeight:200px"),
// pixels only; -1 for a size not given in pixels.
void dialog_size(std::u16string_view features, int& width, int& height);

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
  // A host that shows dialogs in windows of their own opens one and answers: the dialog's
  // returnValue once it closed (modal), or its window (modeless). Nothing: the browser shows a
  // modal dialog as a tab of the host, and no modeless one.
  virtual std::optional<html::Value> show_dialog(WebBrowser&, html::Window&, const DialogRequest&) { return std::nullopt; }
  // A dialog's page asked for its size in pixels (-1: that side as it is); a host that shows it
  // in a window of its own sizes that window, a tab keeps its size.
  virtual void resize_dialog(WebBrowser&, int /*width*/, int /*height*/) {}
  // Whether the browser may load `url` (BeforeNavigate2 lets a host cancel too).
  virtual bool allow_navigation(WebBrowser&, const std::u16string& /*url*/) { return true; }
  // The page asked to close its window (window.close(), Escape in a dialog): true lets the
  // browser end; false keeps it and its page (a window that hides instead).
  virtual bool page_closing(WebBrowser&) { return true; }
  // Services the browser does not answer itself (the window around it).
  virtual HRESULT query_service(REFGUID, REFIID, void** ppv) {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  // A right-click in one of its pages (`window`, a frame's included) that the page left to the
  // browser, on `target` at the window's (x, y).
  virtual void context_menu(WebBrowser&, html::Window& window, html::Element& target, int x, int y) {}
  // A page's window is made, before its page parses and its scripts run: the host may give it
  // globals of its own (a gadget's `System`).
  virtual void page_created(WebBrowser&, html::Window&) {}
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
  // The person closes its tab or window (the strip's close box, Ctrl+W): the page is asked as when
  // it is left (every frame's before-unload first), then it closes as close() does; false when the
  // person stayed, with the page as it was.
  virtual bool request_close() = 0;
  // Its pages are a dialog's: Escape closes them, and they get `args` as their dialogArguments.
  virtual void make_dialog(const html::Value& args) = 0;
  // Its page's returnValue (the last one, once closed).
  virtual html::Value return_value() const = 0;
};

}  // namespace vlt::shdocvw
