// The toolbar area of a window whose toolbars are HTML: the provider the controller draws through,
// over a page that shows the model with the page toolbar behaviour. The page hands over its
// drawing object (Ready) and reports what the person does (Command, DropDown, MenuShown,
// MenuCommand); the area keeps the native side's bookkeeping (positions, command ids, menu
// handles, states) and the image cache. Single-threaded: the window's thread.
#pragma once

#include <map>
#include <vector>

#include "VeltraneBars.h"
#include "atl/dispatch.h"
#include "atl/object.h"
#include "controller.h"
#include "image_cache.h"
#include "owner.h"

namespace bars {

class CHtmlToolbarArea final
    : public atl::Object<CHtmlToolbarArea, atl::IDispatchImpl<IToolbarAreaHost>, IToolbarAreaSite, IToolbarProvider,
                         atl::IProvideClassInfo2Impl<coclass_ToolbarArea>> {
 public:
  static constexpr LONGLONG kToolbar = 1;

  // The controller, once the page has handed over its drawing object; none before.
  CToolbarInfo* Controller() const { return controller_; }
  void FinalRelease();

  // IToolbarAreaSite
  HRESULT Start(IDispatch* window) override;
  HRESULT SetBrowser(IDispatch* browser) override;
  HRESULT Stop() override;

  // IToolbarAreaHost
  HRESULT Ready(IDispatch* drawing) override;
  HRESULT Command(LONG cmdId) override;
  HRESULT DropDown(LONG cmdId) override;
  HRESULT MenuShown(LONGLONG menu) override;
  HRESULT MenuCommand(LONGLONG menu, LONG position) override;
  HRESULT Tip(LONG cmdId, BSTR* tip) override;

  // IToolbarProvider
  HRESULT SetImageList(LONGLONG) override { return S_OK; }
  HRESULT ClearImageList(LONGLONG) override { return S_OK; }
  HRESULT InsertImgByFileName(BSTR name, LONG* image) override;
  HRESULT GetBitmapByIndex(LONGLONG, LONG image, LONGLONG* bitmap) override;
  HRESULT GetWebBrowser(IDispatch** browser) override;
  HRESULT NotifyBandInfoChanged() override { return S_OK; }  // the page flows: nothing to lay out
  HRESULT GetToolbarHandle(LONGLONG* h) override;
  HRESULT GetToolbarButtonDataByIndex(LONGLONG, LONG index, VARIANT_BOOL byPosition, LONGLONG* data) override;
  HRESULT DeleteToolbarButtonByIndex(LONGLONG, LONG index) override;
  HRESULT GetToolbarHWND(LONGLONG h, LONGLONG* w) override;
  HRESULT GetToolbarButtonRectClientByCmdId(LONGLONG, LONG, LONGLONG rect) override;
  HRESULT GetToolbarButtonRectByCmdId(LONGLONG, LONG, LONGLONG rect) override;
  HRESULT UpdateToolbarButtonMode(LONGLONG, IDispatch* button, LONG mode) override;
  HRESULT AddToolbarButton(LONGLONG, LONG index, IDispatch* button, LONGLONG data) override;
  HRESULT GetToolbarButtonIndexByCmdId(LONGLONG, LONG cmdId, LONG* index) override;
  HRESULT PutToolbarButtonImageUrl(LONGLONG, LONG cmdId, LONG image) override;
  HRESULT PutToolbarButtonText(LONGLONG, LONG cmdId, BSTR text) override;
  HRESULT GetToolbarButtonEnabled(LONGLONG, LONG cmdId, VARIANT_BOOL* b) override;
  HRESULT PutToolbarButtonEnabled(LONGLONG, LONG cmdId, VARIANT_BOOL b) override;
  HRESULT GetToolbarButtonChecked(LONGLONG, LONG cmdId, VARIANT_BOOL* b) override;
  HRESULT PutToolbarButtonChecked(LONGLONG, LONG cmdId, VARIANT_BOOL b) override;
  HRESULT GetToolbarButtonRectForPopup(LONGLONG, LONGLONG) override { return S_OK; }
  HRESULT CreateMenuHandle(LONGLONG menuData, LONGLONG* menu) override;
  HRESULT DestroyMenuHandle(LONGLONG menu) override;
  HRESULT GetMenuData(LONGLONG menu, LONGLONG* data) override;
  HRESULT GetMenuButtonDataByIndex(LONGLONG menu, LONG index, VARIANT_BOOL byPosition, LONGLONG* data) override;
  HRESULT DeleteMenuButtonByCmdId(LONGLONG menu, LONG cmdId) override;
  HRESULT GetMenuHWND(LONGLONG menu, LONGLONG* w) override;
  HRESULT AddMenuButton(LONGLONG menu, LONG index, IDispatch* button, LONGLONG data) override;
  HRESULT GetMenuButtonIndexByCmdId(LONGLONG menu, LONG cmdId, LONG* index) override;
  HRESULT PutMenuButtonImageUrl(LONGLONG menu, LONG cmdId, LONGLONG bitmap) override;
  HRESULT PutMenuButtonText(LONGLONG menu, LONG cmdId, BSTR text) override;
  HRESULT GetMenuButtonEnabled(LONGLONG, LONG cmdId, VARIANT_BOOL* b) override;
  HRESULT PutMenuButtonEnabled(LONGLONG menu, LONG cmdId, VARIANT_BOOL b) override;
  HRESULT GetMenuButtonChecked(LONGLONG, LONG cmdId, VARIANT_BOOL* b) override;
  HRESULT PutMenuButtonChecked(LONGLONG menu, LONG cmdId, VARIANT_BOOL b) override;
  HRESULT PutMenuButtonRadio(LONGLONG menu, LONG first, LONG last, LONG cmdId) override;
  HRESULT PutMenuButtonPopupMenuHandle(LONGLONG menu, LONG cmdId, LONGLONG subMenu) override;
  HRESULT TrackPopupMenu(LONGLONG menu, LONGLONG rect, LONGLONG owner) override;

 private:
  // A button as the page draws it: its kind and the texts and flags the model gave.
  struct Drawn {
    std::u16string kind, text, title;
    bool showText = false, arrowSplit = false;
  };
  void Draw(const char16_t* member, std::initializer_list<VARIANT> args);
  bool ShowsLabel(const Drawn& d) const { return d.showText && mode_ == 0; }
  static LONG CmdOf(IDispatch* button);
  ProviderRect ClientRect(LONG cmdId);
  Drawn Describe(IDispatch* button) const;

  CComPtr<IDispatch> drawing_;
  CComPtr<CToolbarInfo> controller_;
  CComPtr<IDispatch> browser_;
  CComPtr<IDispatch> window_;  // the toolbar page's, between Start and Stop
  ImageCache images_;
  bool imagesHeld_ = false;
  LONG mode_ = 0;
  std::vector<LONGLONG> bar_;                         // command ids by position
  std::map<LONGLONG, std::vector<LONGLONG>> menus_;   // a menu's command ids by position
  std::map<LONGLONG, LONGLONG> menuData_;             // a menu's data: its popup's command id
  std::map<LONG, Drawn> drawn_;
  std::map<LONG, bool> enabled_, checked_;
  LONGLONG nextMenu_ = 0x100;
};

}  // namespace bars
