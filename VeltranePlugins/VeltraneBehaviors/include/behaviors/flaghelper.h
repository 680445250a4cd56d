// The flag machinery shared by every behaviour that shows item flags (the flag field, the list
// view's flag cells): the script functions flag icons call, icon URLs and titles, the flag menu,
// the cached flag catalogue and quick-click flag, and their live update from the flag events.
// The owner derives from it, supplies the IUnknown (VLT_FLAG_HELPER_UNKNOWN) and implements the
// six owner operations on its own data.
#pragma once

#include <map>
#include <string>

#include "atl/object.h"
#include "com/strings.h"

namespace vlt::behaviors {

class CFlagHelper : public IUnknown {
 public:
  // Owner operations, in this order. They raise COM errors (atl::com_error) on failure.
  // A flag button of the menu was chosen and differs from the current flag.
  virtual void SetFlag(LONG flagId, IDispatch* target) = 0;
  // The description prompt answered a changed text.
  virtual void SetFlagDesp(const std::u16string& text, IDispatch* target) = 0;
  // A flag icon's click and right-click functions, with the script call's two arguments.
  virtual void OnFlagClick(const VARIANT& first, const VARIANT& second) = 0;
  virtual void OnFlagContextMenu(const VARIANT& first, const VARIANT& second) = 0;
  // The description and the flag id the owner holds for a target (null for a single value).
  virtual std::u16string GetFlagDesp(IDispatch* target) = 0;
  virtual LONG GetFlag(IDispatch* target) = 0;

  CFlagHelper();
  virtual ~CFlagHelper();
  CFlagHelper(const CFlagHelper&) = delete;
  CFlagHelper& operator=(const CFlagHelper&) = delete;

  // Keeps the package and registers the functions "flag_click" and "flag_contextmenu"; nothing
  // when already attached.
  void AttachEvents(IDispatch* package);
  // Ends the subscription, drops the catalogue, removes the functions and the menu's popup.
  void DetachEvents();
  // Opens the flag menu at the page's cursor for a target element (null for a single value).
  void ShowFlagMenu(IDispatch* target);
  // "" for -1, "vlt://images/flag/0.ico" for 0, else the catalogue's icon URL.
  std::u16string GetFlagIconUrl(LONG flagId);
  // The catalogue's title for an id above 0, else "".
  std::u16string GetFlagTitleText(LONG flagId);
  // The quick-click flag id, read once from the data side.
  LONG GetQuickClickFlag();
  // True on a restricted page (or without a page): no item change may start there.
  bool FlagChangesRefused() const;

  LONG FlagClickFuncId() const { return clickFuncId_; }
  LONG FlagContextMenuFuncId() const { return contextMenuFuncId_; }
  IDispatch* FlagPackage() const { return package_; }
  IDispatch* FlagMenuPopup() const { return popupControl_; }

 private:
  static HRESULT FlagCallback(VARIANT a1, VARIANT a2, VARIANT, VARIANT context, IUnknown* instance, VARIANT* result);
  // A delegate of three script arguments into FlagCallback, bound to the relay and the context.
  CComPtr<IDispatch> Delegate(const VARIANT& context) const;
  struct FlagInfo {
    LONG id = 0;
    std::u16string title, icon;
  };
  HRESULT OnFlagDelegate(const VARIANT& first, const VARIANT& second, const std::u16string& context, VARIANT* result);
  void OnToolbarEvent(IDispatch* event);
  void OnFlagMenuButtonClick(IDispatch* event);
  void OnFlagInfoChanged(IDispatch* params);
  void ShowFlagTooltip(IDispatch* element);
  void BuildFlagToolbar();
  void AttachToolbarEvents(bool attach);
  void LoadFlags();
  const FlagInfo& GetFlagInfo(LONG flagId);
  const FlagInfo& AddFlagInfo(LONG flagId, const std::u16string& title, const std::u16string& icon);
  void SubscribeFlagEvents(bool subscribe);
  void ClearFlagCache();
  void ResetFlagToolbar();
  CComPtr<IDispatch> Client() const;
  std::u16string LanguageText(const char16_t* key) const;

  CComPtr<IDispatch> package_;
  CComPtr<IDispatch> menuTarget_;
  CComPtr<IDispatch> popupControl_;
  CComPtr<IDispatch> popupToolbar_;
  CComPtr<IDispatch> toolbarDelegate_;
  std::map<LONG, FlagInfo> flags_;
  CComPtr<IDispatch> flagList_;
  LONG subscriptionCookie_ = 0;
  LONG quickClickFlag_ = -1;
  std::u16string tooltipFallback_;
  LONG clickFuncId_ = 0;
  LONG contextMenuFuncId_ = 0;
  CComPtr<IUnknown> relay_;
};

}  // namespace vlt::behaviors

// The owner's IUnknown for a helper base (the flag or rating helper): `Base` is the owner's
// COM object base (its CBehaviorImpl).
#define VLT_HELPER_UNKNOWN(Base)                                                                      \
  HRESULT QueryInterface(REFIID riid, void** ppv) override { return Base::QueryInterface(riid, ppv); } \
  ULONG AddRef() override { return Base::AddRef(); }                                                   \
  ULONG Release() override { return Base::Release(); }
