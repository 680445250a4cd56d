// The toolbar controller: joins a host's provider, the toolbar model and the plug-ins' toolbar
// callbacks. It lists the plug-ins that declare a toolbar, loads each into its own section,
// starts each callback by ProgID on first use and routes the host's notifications to buttons and
// callbacks. Single-threaded: the host's user-interface thread only.
#pragma once

#include <map>
#include <string>

#include "VeltraneBars.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/object.h"
#include "VeltraneCoreSysObj.h"
#include "toolbar.h"

namespace bars {

class CToolbarInfo;

// Handed to every plug-in in OnStart. It keeps no state beyond its controller, which clears the
// reference at teardown: a plug-in that keeps the context then reaches nothing.
class CToolbarContext final : public atl::Object<CToolbarContext, atl::IDispatchImpl<IToolbarContext>,
                                                 atl::IProvideClassInfo2Impl<coclass_ToolbarContext>> {
 public:
  void SetController(CToolbarInfo* controller) { controller_ = controller; }

  HRESULT get_WebBrowser(IDispatch** browser) override;
  HRESULT get_Toolbar(IDispatch** toolbar) override;
  HRESULT get_Page(IDispatch** page) override;
  HRESULT get_Document(IDispatch** document) override;
  HRESULT get_Window(IDispatch** window) override;
  HRESULT InvokeMenuExtCommand(BSTR guid) override;
  HRESULT ShowBand(VARIANT item) override;
  HRESULT get_OwnerWindow(IDispatch** window) override;

 private:
  CComPtr<IDispatch> DocumentOf() const;
  CToolbarInfo* controller_ = nullptr;
};

class CToolbarInfo final : public atl::Object<CToolbarInfo, atl::IDispatchImpl<IToolbarInfo>,
                                              atl::IProvideClassInfo2Impl<coclass_ToolbarInfo>>,
                           public ToolbarOwner {
 public:
  // IToolbarInfo
  HRESULT Init(IUnknown* provider) override;
  HRESULT Dispose() override;
  HRESULT GetToolbar(IToolbar** toolbar) override;
  HRESULT GetToolbarInner(IUnknown** toolbar) override;
  HRESULT GetWebBrowser(IDispatch** browser) override;
  HRESULT GetButtonMode(LONG* mode) override;
  HRESULT Inner_OnGetDispInfo(LONG cmdId, BSTR* tip) override;
  HRESULT Inner_OnDropDown(LONG cmdId, VARIANT_BOOL* go) override;
  HRESULT Inner_OnToolbarCommand(LONG cmdId) override;
  HRESULT Inner_OnInitMenuPopup(LONGLONG menu) override;
  HRESULT Inner_OnMenuSelect(LONGLONG menu, LONG cmdId, BSTR* tip) override;
  HRESULT Inner_OnMenuCommand(LONGLONG menu, LONG position) override;
  HRESULT Inner_DestroyMenu(LONGLONG menu) override;
  HRESULT Inner_NeedNotifyBandInfoChanged(VARIANT_BOOL* need) override;
  HRESULT Inner_NotifySiteChanged() override;

  // ToolbarOwner
  LONG NextCommandId() override { return ++cmdCounter_; }
  bool IsInMenuCommand() const override { return inMenuCommand_; }
  CComPtr<IToolbarCallback> GetCallback(LONG cookie) override;
  std::u16string PluginGuid(LONG cookie) const override;
  LONG PluginButtonsCookie(const std::u16string& guid) const override;
  LONG ButtonMode() const override { return buttonMode_; }
  HRESULT PutButtonMode(LONG mode) override;
  IToolbarProvider* Provider() const override { return provider_; }
  CComPtr<IDispatch> Browser() const override;
  void RegisterButton(LONG cmdId, CToolbarButton* button) override { buttons_[cmdId] = button; }
  void UnregisterButton(LONG cmdId) override { buttons_.erase(cmdId); }
  CToolbarButton* FindButton(LONG cmdId) const override;

  HRESULT BuildToolbar();
  void TeardownToolbar();
  // Loads every plug-in toolbar of a record set (one record per plug-in, as the shell tools'
  // GetToolbars lists them).
  HRESULT LoadToolbarPlugins(IDispatch* records);
  LONG AddToolbarPlugin(const std::u16string& guid, const std::u16string& progid, bool loadNow, const std::u16string& xml);
  // Rebuilds now, or once the running menu command has returned.
  HRESULT RebuildToolbar();
  CToolbar* MainToolbar() const { return main_; }
  // The customisation store and the event service the controller uses in place of its
  // package's ClientContext.System and ClientContext.Event (a host without an agent, a test).
  void UseCustomizeObjects(IDispatch* system, IDispatch* events) {
    customizeSystem_ = system;
    customizeEvents_ = events;
  }
  // The "CustomizeXML" subscription of a full build (on), dropped at teardown (off).
  HRESULT SubscribeCustomizeXML(bool on);
  // The 0 ms timer that rebuilds after a menu command (on); cancels it (off).
  HRESULT ScheduleRebuild(bool on);
  bool RebuildScheduled() const { return rebuildTimer_ != 0; }
  IDispatch* Package() const { return package_; }
  IDispatch* PageHelper() const { return pageHelper_; }
  // The toolbar page's window, which owns the plug-ins' dialogs; kept until Dispose.
  void SetOwnerWindow(IDispatch* window) { ownerWindow_ = window; }
  IDispatch* OwnerWindow() const { return ownerWindow_; }

  void FinalRelease();

 private:
  struct Entry {
    CComPtr<IToolbarCallback> callback;
    std::u16string progid, guid;
    LONG cookie = -1;
  };
  void EnsureStarted(Entry& entry);
  CToolbarButtonPopup* PopupOfMenu(LONGLONG menu) const;
  bool ClientConfig(const char16_t* name) const;
  void LoadStartupButton();
  HRESULT LoadButtonMode();
  HRESULT ReloadButtonMode();
  CComPtr<IDispatch> GetCustomizeToolbarNode(HRESULT* hr);
  CComPtr<IDispatch> CustomizeSystem() const;
  CComPtr<IDispatch> CustomizeEvents() const;
  CComPtr<IAjaxSystem_helper> Delegates() const;
  HRESULT SetClientHandlers(bool on);
  void NotifyBandInfo();
  // Delegate targets: a customisation notice (its parameter list), and the client helper's and
  // the rebuild timer's calls, told apart by their context text.
  static HRESULT OnCustomizeXML(VARIANT params, VARIANT context, IUnknown* instance, VARIANT* result);
  static HRESULT OnClientEvent(VARIANT, VARIANT, VARIANT, VARIANT context, IUnknown* instance, VARIANT* result);

  std::map<LONG, Entry> entries_;
  LONG cmdCounter_ = 0, cookieCounter_ = 0;
  CComPtr<IDispatch> package_;
  bool inMenuCommand_ = false, rebuildPending_ = false;
  CComPtr<CToolbar> main_;
  CComPtr<CToolbarContext> context_;
  CComPtr<IDispatch> pageHelper_;
  // Counts teardowns: a build whose count moved was taken down under it (a data event delivered
  // during one of its cross-process calls rebuilt the bar) and ends, leaving the newer bar.
  unsigned long teardowns_ = 0;
  CComPtr<IDispatch> ownerWindow_;
  CComPtr<IToolbarProvider> provider_;
  bool notifyBandInfo_ = true;
  std::map<std::u16string, LONG> pluginButtons_;
  LONG buttonMode_ = 0;
  CComPtr<IDispatch> clientHelper_;
  CComVariant startupTexts_;
  std::map<LONG, CToolbarButton*> buttons_;
  CComPtr<IDispatch> customizeSystem_, customizeEvents_;
  CComVariant customizeCookie_;
  CComPtr<IDispatch> rebuildTimerObject_;  // the timer the pending rebuild was started on
  LONG rebuildTimer_ = 0;
};

}  // namespace bars
