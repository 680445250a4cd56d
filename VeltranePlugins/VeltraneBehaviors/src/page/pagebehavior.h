// The page behaviour's class, shared by its sources: the behaviour itself (pagebehavior.cpp), its
// context menu (pagecontextmenu.cpp) and its progress dialog and waiting image (progressdialog.cpp).
#pragma once

#include <map>
#include <memory>
#include <string>

#include "behaviors/behavior_impl.h"
#include "behaviors/library.h"
#include "behaviors/services.h"
#include "vltbase/entity_item_helper.h"

namespace vlt::behaviors {

// A member of the object package without arguments, null when it answers nothing.
inline CComPtr<IDispatch> PackageMember(const Package& pkg, const char16_t* name) {
  CComVariant v;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, pkg.get(), name));
  return QueryDispatchIn(v);
}
// The page's language object, or null when the page has none (no agent, a test page).
inline CComPtr<IDispatch> PageLanguage(const Package& pkg) {
  CComVariant v;
  if (FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, &v, pkg.get(), u"Language"))) return nullptr;
  return QueryDispatchIn(v);
}
// The page's help topics (the profile's "helps" node) as tray messages; shared by the page
// events' load step and the context menu.
CComPtr<IDispatch> PageHelpNode(const Package& pkg);
void ShowPageHelp(const Package& pkg);
// The bookmark dialog for a document (the context menu and the page frame's tab commands).
void ShowBookmarkDialog(IDispatch* document);
// The Escape-and-shortcut step of a key-down, acting on the package's root control (the safe
// frame calls it for key-downs in its inner document).
void HandleEscapeAndShortcut(IDispatch* keyEvent, const Package& pkg);
// Whether this library's factory makes the behaviour of that name.
bool FactoryMakes(std::u16string_view name);
// The page's own value by name (IPage.Item) with a text default.
std::u16string PageItemText(IDispatch* page, const char16_t* name);
bool PageRestricted(IDispatch* page);
// The page behaviour's native face on a root control, or null.
CComPtr<IPageBehavior_Helper> PageBehaviorOf(IVeskControl* root);

class CPageBehavior : public CBehaviorImpl<CPageBehavior, IPageBehavior, IPageBehavior_Helper> {
 public:
  static constexpr char16_t kBehaviorName[] = u"PageBehavior";
  HRESULT OnInit() override;
  HRESULT OnDispose() override;
  HRESULT OnAddInit(IDispatch* params) override;
  HRESULT OnAddReady() override;

  // IPageBehavior
  HRESULT GetParentRoot(IDispatch** result) override;
  HRESULT ClosePage() override;
  HRESULT NeedActive() override;
  HRESULT SetTitle(VARIANT vTitle) override;
  HRESULT FlashPage() override;
  HRESULT GetCursorPos2(LONG clientX, LONG clientY, VARIANT vElement, IDispatch** result) override;
  HRESULT GetCursorPos(IDispatch** result) override;
  HRESULT GetScrollOffset(IDispatch* pElement, VARIANT_BOOL bRecursive, IDispatch** result) override;
  HRESULT HitTest2(IDispatch* pElement, BSTR* result) override;
  HRESULT HitTest(LONG x, LONG y, IDispatch* pElement, BSTR* result) override;
  HRESULT get__ThemePath(BSTR* result) override;
  HRESULT ParseThemeUrl(BSTR bstrUrl, BSTR* result) override;
  HRESULT AddFavorite(VARIANT vURL, VARIANT vTitle) override;
  HRESULT AddBookmark(VARIANT vURL, VARIANT vTitle) override;
  HRESULT OpenProgressDialog(VARIANT vParams) override;
  HRESULT StartWaiting(VARIANT vParams) override;
  HRESULT StopWaiting() override;

  // IPageBehavior_Helper
  HRESULT RegisterHover(BSTR bstrId, IDispatch* pHover) override;
  HRESULT UnRegisterHover(BSTR bstrId) override;
  HRESULT RegisterSubmitElement(BSTR bstrId, IUnknown* pBehaviorSubmit) override;
  HRESULT UnRegisterSubmitElement(BSTR bstrId) override;
  HRESULT get_SubmitElements(IDispatch** result) override;
  HRESULT RaiseShortcutKey(IDispatch* pEvent) override;
  HRESULT ClosePage2(IDispatch* pPageOriginal, IDispatch* pPage) override;
  HRESULT NeedActive2(IDispatch* pPageOriginal, IDispatch* pPage) override;
  HRESULT SetTitle2(IDispatch* pPageOriginal, IDispatch* pPage) override;
  HRESULT FlashPage2(IDispatch* pPageOriginal, IDispatch* pPage) override;

  // The one event delegate's and the wrappers' entry points.
  HRESULT OnEvent(IDispatch* event);
  HRESULT OnHoverTick(const VARIANT& timerId);
  HRESULT WrapAlert(const VARIANT& message);
  HRESULT WrapConfirm(const VARIANT& message, VARIANT* result);
  HRESULT WrapPrompt(const VARIANT& message, const VARIANT& def, VARIANT* result);
  HRESULT WrapModalDialog(const VARIANT& url, const VARIANT& args, const VARIANT& features, VARIANT* result);

 private:
  enum Cookie { kShortcutKey, kPageClose, kNeedActive, kPageTitle, kPageMouseMove, kContextMenuClick, kFlashPage, kCookies };
  void AttachSinks(bool on);
  void RunPageRequest(int kind, IDispatch* original, IDispatch* page);
  CComPtr<IVeskControl> ParentRoot();
  void OnKeyDown(IDispatch* event);
  void OnMouseMove(IDispatch* event);
  void OnDebugKey(LONG keyCode);
  CComPtr<IDispatch> Point(LONG x, LONG y);
  std::u16string Zone(LONG px, LONG py, IDispatch* element);
  void StopHoverPolling();
  std::shared_ptr<vlt::html::Window> NativeWindow();
  // The context menu (pagecontextmenu.cpp).
  void OnContextMenu(IDispatch* event);
  void OnPopupPreShow(IDispatch* event);
  void OnButtonClick(IDispatch* event);
  void UpdateStandardButtons(const Package& pkg);
  void AddItemButtons(const Package& pkg, IDispatch* toolbar);
  CComPtr<IDispatch> PageActionFunction(const Package& pkg);
  void RunContextCommand(const Package& pkg, IDispatch* button);
  void DisposeContextMenu();
  // The waiting image (progressdialog.cpp).
  void DisposeWaiting();

  LONG lastClientX_ = 0, lastClientY_ = 0;
  std::map<std::u16string, CComPtr<IDispatch>> hovers_;
  LONG hoverTimerId_ = 0;
  CComPtr<IDispatch> hoverDelegate_;
  CComPtr<IDispatch> submitElements_;
  std::u16string themePath_ = u"vlt://";
  bool bubblePageTitle_ = true;
  CComPtr<IVeskControl> contextMenuControl_;
  CComPtr<IDispatch> contextMenuAction_;
  vltbase::CEntityItemHelper itemHelper_;
  LONG debugKeyIndex_ = 0;
  CComPtr<IVeskControl> waitingControl_;
  LONG cookies_[kCookies] = {-1, -1, -1, -1, -1, -1, -1};
  CComPtr<IDispatch> eventDelegate_;
  // The wrappers outlive the behaviour when script keeps them: they then answer through the
  // window's own dialogs.
  std::weak_ptr<vlt::html::Window> window_;
};

}  // namespace vlt::behaviors
