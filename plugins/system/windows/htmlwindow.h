// The system's HTML windows: one engine document with a view of its own, shown through the
// process's view server as a top-level window of the desktop model at the rectangle its kind
// computes. A dialog runs a modal loop until its page closes it and hands back the page's
// returnValue; a free window stays open beside its opener until it is closed. Both hand their
// argument to the page as dialogArguments, remember their size per window name, and open the
// page's new windows as further free windows. Everything runs on the thread that opened it.
#pragma once

#include <string>

#include "VeltraneCoreHost.h"
#include "atl/object.h"
#include "mshtml/value.h"
#include "shdocvw/browser.h"
#include "win32/screen.h"
#include "windows/document.h"

namespace vltsystem {

class CWindowService;

// The options a window is opened with (the parameters entity's fields).
struct WindowOptions {
  LONG width = -1, height = -1;  // -1: the remembered size, else the default
  bool cancelNewWindow = false;  // the page may open no further windows
};

class CHtmlWindow final : public atl::Object<CHtmlWindow, IToolsExternalObjects>, public vlt::shdocvw::BrowserHost {
 public:
  enum class Kind { kDialog, kWindow };

  void Initialize(CWindowService* owner, Kind kind, std::u16string url, const std::u16string& title, WindowOptions options,
                  const VARIANT& argIn);
  // Dialog: shows it and serves the thread's messages until its page closes it.
  void RunModal();
  // Window: shows it; the caller keeps it in its set.
  void Show();
  // Saves the remembered size, then ends the browser and the desktop window. With selfRelease
  // the window lets go of the reference its owner's set held once it is gone.
  void Shutdown(bool selfRelease);
  const CComVariant& ReturnValue() const { return returnValue_; }
  IWebBrowser2* Browser() const { return doc_.browser; }
  vlt::desktop::WindowId DesktopWindow() const { return doc_.window; }

  // ---- IToolsExternalObjects
  HRESULT GetPage(IDispatch** page) override;
  HRESULT GetWebBrowser(IDispatch** browser) override;
  HRESULT CloseWindow(VARIANT vForceHide) override;
  HRESULT GetWindowName(BSTR* name) override;
  HRESULT BeginModal() override;
  HRESULT EndModal(VARIANT vForceShow) override;

  // ---- the browser's host
  CComPtr<IWebBrowser2> open_browser(const std::u16string& url, bool activate) override;
  void close_browser(vlt::shdocvw::WebBrowser& b) override;
  void browser_changed(vlt::shdocvw::WebBrowser& b) override;
  std::optional<vlt::html::Value> show_dialog(vlt::shdocvw::WebBrowser& opener, vlt::html::Window& page,
                                               const vlt::shdocvw::DialogRequest& r) override;
  HRESULT query_service(REFGUID sid, REFIID riid, void** ppv) override;
  // The page's dialogWidth and dialogHeight: the window takes that size, centred again.
  void resize_dialog(vlt::shdocvw::WebBrowser& b, int width, int height) override;
  bool allow_navigation(vlt::shdocvw::WebBrowser& b, const std::u16string& url) override { return FilterWindowNavigation(b, url); }

 private:
  const char16_t* Name() const { return kind_ == Kind::kDialog ? u"Dialog" : u"Window"; }
  // The rectangle to open at; false when it opens maximized.
  bool Placement(RECT& rect);
  void CreateAndShow();
  // The page or the person closed the window.
  void Hide();
  void SaveRememberedSize();

  CWindowService* owner_ = nullptr;  // not counted: the service outlives its windows
  Kind kind_ = Kind::kDialog;
  std::u16string url_, title_, caption_;
  WindowOptions options_;
  vlt::html::Value argIn_;
  bool rememberSize_ = false;
  WindowDocument doc_;
  int modalCount_ = 0;
  bool endRequested_ = false;
  bool closing_ = false;
  CComVariant returnValue_;
};

}  // namespace vltsystem
