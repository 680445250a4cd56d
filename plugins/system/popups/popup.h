// The six popups of the popup service (recent and flagged items, search, today, the organiser,
// the start page): windows that are made once, get their page on first open and then keep it,
// hidden rather than closed when the person closes them, and shown 200 ms after each open at the
// placement their arguments ask for.
#pragma once

#include <string>

#include "VeltraneCoreHost.h"
#include "atl/object.h"
#include "shdocvw/browser.h"
#include "win32/message.h"
#include "windows/document.h"

namespace vltsystem {

class CPopupServices;

// Tells on the error output (and the window log) that a popup could not be opened or shown.
void ReportPopupError(std::u16string_view popup, HRESULT hr, std::u16string_view description);

enum class PopupKind { kRecent, kSearch, kToday, kOrganize, kStartPage };

class CPopupWindow final : public atl::Object<CPopupWindow, IToolsExternalObjects>, public vlt::shdocvw::BrowserHost {
 public:
  void Initialize(CPopupServices* owner, PopupKind kind, std::u16string name, std::u16string url, const std::u16string& title,
                  bool statusBar);
  // Prepares the window with these arguments (an entity) and shows it 200 ms later.
  void Open(IDispatch* arguments);
  // Hidden; with reset its arguments go too.
  void Hide(bool reset);
  // Ends the browser and the window; the object stays and the next open loads the page afresh.
  void Close();
  // Before the owner lets go of it.
  void Shutdown();
  const std::u16string& Name() const { return name_; }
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
  void close_browser(vlt::shdocvw::WebBrowser&) override {}
  bool page_closing(vlt::shdocvw::WebBrowser&) override;
  void browser_changed(vlt::shdocvw::WebBrowser& b) override;
  std::optional<vlt::html::Value> show_dialog(vlt::shdocvw::WebBrowser& opener, vlt::html::Window& page,
                                               const vlt::shdocvw::DialogRequest& r) override;
  HRESULT query_service(REFGUID sid, REFIID riid, void** ppv) override;
  bool allow_navigation(vlt::shdocvw::WebBrowser& b, const std::u16string& url) override { return FilterWindowNavigation(b, url); }

 private:
  void ResetArguments();
  void ParseArguments(IDispatch* arguments);
  // The rectangle to show at; false when it shows maximized (window mode).
  bool Placement(RECT& rect);
  SIZE Size();
  void ShowPageAnew();
  void SchedulePresent(bool on);
  void Present();
  static void OnPresentTimer(HWND, UINT, UINT_PTR id, DWORD);
  // Hands new arguments to the page that stays loaded: a session value and its event.
  void PublishSessionValue(const std::u16string& key, std::initializer_list<std::pair<const char16_t*, CComVariant>> fields);
  CComPtr<IDispatch> Attribute(const char16_t* name);

  CPopupServices* owner_ = nullptr;  // not counted: the service shuts its windows down before it goes
  PopupKind kind_ = PopupKind::kSearch;
  std::u16string name_, url_, title_, caption_;
  bool hasStatusBar_ = false;
  WindowDocument doc_;
  // The arguments of the current open.
  bool popupMode_ = true;
  long showMode_ = 0;
  std::u16string positionMode_;
  bool hasPosition_ = false;
  LONG x_ = 0, y_ = 0;
  CComPtr<IDispatch> callback_, externalContext_;
  std::u16string groupType_, logType_, pluginGuid_, bandGuid_;
  LONG entityIndex_ = -1, sizeWidth_ = -1, sizeHeight_ = -1;
  int modalCount_ = 0;
  UINT_PTR presentTimer_ = 0;
};

}  // namespace vltsystem
