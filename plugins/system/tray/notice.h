// The tray's notice window: notices queue here and show one after another in a small window on
// the work area's bottom-right corner, above the others. Its page (vlt://{system}/message.htm) is
// loaded once and stays; each time the window shows it is told ("trayHtmlWnd") and takes the next
// record from the tray service, and it hides through the service, which shows the next one.
#pragma once

#include <deque>
#include <vector>

#include "VeltraneCoreHost.h"
#include "atl/object.h"
#include "common/data_events.h"
#include "shdocvw/browser.h"
#include "sni/item.h"
#include "win32/desktop.h"  // before the class: its GetMessage is named as everywhere else
#include "windows/document.h"

namespace vltsystem {

class CTrayService;

class CTrayHtmlWnd final : public atl::Object<CTrayHtmlWnd, IToolsExternalObjects>, public vlt::shdocvw::BrowserHost {
 public:
  void Init(CTrayService* owner, const std::u16string& title);
  void Term();
  HRESULT Publish(const VARIANT& record);
  // The first waiting record, or nothing (the out value stays as it is).
  void GetMessage(VARIANT* out);
  // In: shown at its place; out: hidden, then the next waiting record shows.
  void ShowWindowAnimated(bool show);
  std::size_t Waiting() const { return queue_.size(); }
  // The tray icon (where ShowTrayIcon is set and a tray host takes it): its menu's states and its
  // tooltip from the data file's state.
  void RefreshTrayIcon();
  vlt::desktop::WindowId DesktopWindow() const { return doc_.window; }

  // ---- IToolsExternalObjects
  HRESULT GetPage(IDispatch** page) override;
  HRESULT GetWebBrowser(IDispatch** browser) override;
  HRESULT CloseWindow(VARIANT vForceHide) override;
  HRESULT GetWindowName(BSTR* name) override;
  HRESULT BeginModal() override { return S_OK; }
  HRESULT EndModal(VARIANT) override { return S_OK; }

  // ---- the browser's host
  CComPtr<IWebBrowser2> open_browser(const std::u16string&, bool) override { return nullptr; }
  void close_browser(vlt::shdocvw::WebBrowser&) override {}
  bool page_closing(vlt::shdocvw::WebBrowser&) override;
  void browser_changed(vlt::shdocvw::WebBrowser& b) override;
  HRESULT query_service(REFGUID sid, REFIID riid, void** ppv) override;
  bool allow_navigation(vlt::shdocvw::WebBrowser& b, const std::u16string& url) override { return FilterWindowNavigation(b, url); }

 private:
  HRESULT ShowNext();
  bool Visible() const;
  void TellPage(vlt::html::Window& page);

  CTrayService* owner_ = nullptr;  // not counted: the service terminates its window first
  CComPtr<IDispatch> link_;         // what the page holds of the service (let go at Term)
  std::u16string caption_;
  WindowDocument doc_;
  std::deque<CComVariant> queue_;
  bool untold_ = false;  // a notice shows whose page could not take it yet
  std::unique_ptr<vlt::sni::Item> icon_;
  CComPtr<IClassFactory> agentLock_;  // the agent's class object, locked while the icon shows
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // the icon's actions arrive later
  void AddTrayIcon();
  void OnCommand(int command);
  // Whether a data file is open, and its name.
  bool DataFileState(std::u16string& name);
  void OpenPopup(const char16_t* type, const char16_t* groupType);
  std::vector<std::u16string> TrayTexts();
  // A question with Yes and No, asked where the person sees it; true for Yes.
  bool Ask(const std::u16string& text, const std::u16string& caption);
  // A new entity of the script library (for a popup's or a question's arguments).
  CComPtr<IDispatch> NewEntity();
  bool asking_ = false;  // a question waits: the menu's commands wait with it
  // Whether the data file may close: one with unsaved changes asks first.
  bool ConfirmClose(IDispatch* data);
  // The data file's events keep the icon as the file stands.
  vlt::system::DataFileEvents dataEvents_;
};

}  // namespace vltsystem
