#include "windows/document.h"

#include "atl/object.h"
#include "host/navigation.h"
#include "mshtml/window.h"
#include "shdocvw/windows.h"
#include "vltbase/variant_util.h"

namespace vltsystem {

bool FilterWindowNavigation(vlt::shdocvw::WebBrowser& b, const std::u16string& url) {
  NavigationDecision d = FilterNavigation(url, b.window() ? b.url() : std::u16string());
  if (d.code && b.window()) b.window()->exec_script(*d.code, d.language);
  return d.allow;
}

void WindowDocument::Create(vlt::shdocvw::BrowserHost* host, const std::u16string& url, const std::u16string& caption,
                            const RECT& rect, const vlt::html::Value& args, std::function<void()> closed) {
  vlt::shdocvw::ViewServer* server = vlt::shdocvw::process_server();
  if (!server) atl::check(atl::SetErrorInfoText(E_FAIL, u"This program shows no windows of its own."));
  std::uint64_t view = server->new_view_id();
  CComPtr<IWebBrowser2> b;
  atl::check(vlt::shdocvw::CreateWebBrowser(*server, view, host, &b));
  vlt::shdocvw::WebBrowser* native = vlt::shdocvw::BrowserOf(b);
  native->make_dialog(args);
  browser = b;
  window = vlt::desktop::create_window(server->view_address(view), caption, rect);
  native->view().on_resized([id = window](int width, int height) { vlt::desktop::window_resized(id, width, height); });
  native->view().on_windows_closed(std::move(closed));
  if (url.empty()) return;
  CComVariant u(url.c_str());
  CComVariant missing = vltbase::MissingVariant();
  atl::check(b->Navigate2(u, missing, missing, missing, missing));
}

void WindowDocument::Hide() {
  if (window) vlt::desktop::hide_window(window);
  if (vlt::shdocvw::WebBrowser* native = Native()) native->view().close_windows();
}

void WindowDocument::Destroy() {
  if (CComPtr<IWebBrowser2> b = std::move(browser)) {
    vlt::shdocvw::WebBrowser* native = vlt::shdocvw::BrowserOf(b);
    native->view().on_windows_closed(nullptr);  // the browser may outlive its owner
    native->view().close_windows();
    native->close();
  }
  if (window) vlt::desktop::destroy_window(window);
  window = 0;
}

}  // namespace vltsystem
