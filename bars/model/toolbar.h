// The toolbar model: an ordered list of buttons in sections (one per plug-in cookie), described
// in XML, drawn only through the host's provider. A popup button owns a second model for its menu.
// Single-threaded: everything runs on the host's user-interface thread.
#pragma once

#include <map>
#include <string>

#include "VeltraneBars.h"
#include "atl/dispatch.h"
#include "atl/enum.h"
#include "atl/object.h"
#include "owner.h"

namespace bars {

class CToolbarButton;

class CToolbar final : public atl::Object<CToolbar, atl::IDispatchImpl<IToolbar>, IToolbarInner,
                                           atl::IProvideClassInfo2Impl<coclass_Toolbar>> {
 public:
  // A menu handle of zero makes the main toolbar; any other a popup's menu.
  void Initialize(ToolbarOwner* owner, IDispatch* package, LONGLONG toolbar, LONGLONG menu, CToolbarButton* parent);
  void Uninitialize();
  bool IsPopup() const { return menu_ != 0; }
  LONGLONG ToolbarHandle() const { return toolbar_; }
  LONGLONG MenuHandle() const { return menu_; }
  ToolbarOwner* Owner() const { return owner_; }
  IDispatch* Package() const { return package_; }
  IToolbarProvider* Provider() const;

  CToolbarButton* GetButtonByCmdId(LONG cmdId) const;
  // The button the native control holds at a position (byPosition) or under a command id.
  CToolbarButton* GetButtonData(LONG index, bool byPosition) const;
  HRESULT RemoveButton(CToolbarButton* button);
  void RemoveButtonUnchecked(CToolbarButton* button);
  void UpdateButtonModes(LONG mode);
  void FindRadioGroup(LONG cookie, const std::u16string& group, LONG& first, LONG& last) const;
  HRESULT AddChildButtons(IDispatch* list, LONG cookie);
  size_t Count() const { return buttons_.size(); }

  // IToolbar
  HRESULT get_Item(VARIANT cookie, VARIANT index, IDispatch** button) override;
  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT get_Length(VARIANT cookie, LONG* n) override;
  HRESULT GetButton(VARIANT cookie, VARIANT index, IDispatch** button) override;
  HRESULT NewButton(VARIANT cookie, VARIANT xml, VARIANT index, IDispatch** button) override;
  HRESULT NewSeparator(VARIANT cookie, VARIANT index, IDispatch** button) override;
  HRESULT DeleteButton(VARIANT cookie, VARIANT index) override;
  HRESULT DeleteAllButtons(VARIANT cookie) override;
  HRESULT Load(VARIANT cookie, VARIANT xml) override;
  HRESULT NewButtons(VARIANT cookie, VARIANT xml) override;
  HRESULT NoTailerSeparator() override;
  HRESULT get_HWND(LONGLONG* hwnd) override;
  HRESULT get_ButtonMode(LONG* mode) override;
  HRESULT put_ButtonMode(LONG mode) override;
  HRESULT get_ParentButtonPopup(IDispatch** button) override;
  HRESULT GetAttribute(BSTR name, VARIANT def, VARIANT* value) override;
  HRESULT SetAttribute(BSTR name, VARIANT value) override;

  // IToolbarInner
  HRESULT Inner_GetButtonByCmdId(LONG cmdId, IToolbarButtonInner** button) override;
  HRESULT Inner_GetActualWidth(LONG* width) override;

  void FinalRelease() { Uninitialize(); }

 private:
  CComPtr<IDispatch> NodeFrom(const VARIANT& xml, const char16_t* def) const;
  std::u16string ResolveKind(IDispatch* node) const;
  CToolbarButton* Find(const VARIANT& cookie, const VARIANT& index) const;
  HRESULT CreateButton(LONG cookie, LONG index, IDispatch* node, CComPtr<CToolbarButton>& out);
  IDispatch* Record();

  std::map<LONG, CComPtr<CToolbarButton>> buttons_;
  std::u16string name_;
  CToolbarButton* parent_ = nullptr;
  CComPtr<IDispatch> record_;
  LONGLONG toolbar_ = 0, menu_ = 0;
  ToolbarOwner* owner_ = nullptr;
  CComPtr<IDispatch> package_;
};

class CToolbarButton : public atl::Object<CToolbarButton, atl::IDispatchImpl<IToolbarButton>, IToolbarButtonInner,
                                          atl::IProvideClassInfo2Impl<coclass_ToolbarButton>> {
 public:
  void Initialize(CToolbar* toolbar, LONG cookie, LONG index, IDispatch* node, IDispatch* package);
  virtual void Uninitialize();
  // The click: the section's callback first, then the button's own navigation unless it said no.
  HRESULT RunCommand();
  // True lets the host go on with the drop-down; popups show their menu here.
  virtual bool OnDropDown() { return true; }
  virtual LONGLONG GetPopupMenuHandle() { return 0; }
  std::u16string ResolveUrl(const std::u16string& url) const;

  void SetKind(std::u16string kind) { kind_ = std::move(kind); }
  void SetCmdId(LONG id) { cmdId_ = id; }
  const std::u16string& Kind() const { return kind_; }
  LONG CmdId() const { return cmdId_; }
  LONG Cookie() const { return cookie_; }
  const std::u16string& ButtonName() const { return name_; }
  const std::u16string& Group() const { return groupName_; }
  CToolbar* Owner() const { return toolbar_; }
  // The tooltip or menu help: the title, else the text.
  std::u16string Tip() const { return title_.empty() ? text_ : title_; }

  // IToolbarButton
  HRESULT get_Index(LONG* index) override;
  HRESULT get_Type(BSTR* type) override;
  HRESULT get_Toolbar(IDispatch** toolbar) override;
  HRESULT get_Name(BSTR* v) override;
  HRESULT put_Name(BSTR v) override;
  HRESULT get_Title(BSTR* v) override;
  HRESULT put_Title(BSTR v) override;
  HRESULT get_ImageUrl(BSTR* v) override;
  HRESULT put_ImageUrl(BSTR v) override;
  HRESULT get_Text(BSTR* v) override;
  HRESULT put_Text(BSTR v) override;
  HRESULT get_Enabled(VARIANT_BOOL* v) override;
  HRESULT put_Enabled(VARIANT_BOOL v) override;
  HRESULT get_Checked(VARIANT_BOOL* v) override;
  HRESULT put_Checked(VARIANT_BOOL v) override;
  HRESULT get_NavigateUrl(BSTR* v) override;
  HRESULT put_NavigateUrl(BSTR v) override;
  HRESULT get_Target(BSTR* v) override;
  HRESULT put_Target(BSTR v) override;
  HRESULT get_TabName(BSTR* v) override;
  HRESULT put_TabName(BSTR v) override;
  HRESULT get_TabNew(VARIANT_BOOL* v) override;
  HRESULT put_TabNew(VARIANT_BOOL v) override;
  HRESULT get_TabNewActive(VARIANT_BOOL* v) override;
  HRESULT put_TabNewActive(VARIANT_BOOL v) override;
  HRESULT get_Value(VARIANT* v) override;
  HRESULT put_Value(VARIANT v) override;
  HRESULT get_GroupName(BSTR* v) override;
  HRESULT put_GroupName(BSTR v) override;
  HRESULT Delete() override;
  HRESULT GetAttribute(BSTR name, VARIANT def, VARIANT* value) override;
  HRESULT SetAttribute(BSTR name, VARIANT value) override;
  HRESULT getProfileAttribute(VARIANT name, VARIANT def, VARIANT* value) override;
  HRESULT setProfileAttribute(VARIANT name, VARIANT value) override;
  HRESULT removeProfileAttribute(VARIANT name) override;
  HRESULT getProfileNode(IDispatch** node) override;
  HRESULT GetRect(IDispatch** rect) override;
  HRESULT GetRectPopup(IDispatch** rect) override;
  HRESULT get_PopupToolbar(IDispatch** toolbar) override;

  // IToolbarButtonInner
  HRESULT Inner_GetCmdId(LONG* v) override;
  HRESULT Inner_GetShowText(VARIANT_BOOL* v) override;
  HRESULT Inner_GetArrowSplit(VARIANT_BOOL* v) override;
  HRESULT Inner_GetEnabled(VARIANT_BOOL* v) override;
  HRESULT Inner_GetChecked(BSTR* v) override;
  HRESULT Inner_GetChecked2(VARIANT_BOOL* v) override;
  HRESULT Inner_GetPopupMenuHandle(LONGLONG* v) override;

 protected:
  virtual void LoadAttributes(IDispatch* node);
  void InsertNative(LONG index);
  // The provider, only while the button is on a toolbar: a deleted button never reaches it.
  IToolbarProvider* Live() const;
  ToolbarOwner* OwnerOf() const { return toolbar_ ? toolbar_->Owner() : nullptr; }
  IDispatch* Record();
  HRESULT RectInto(IDispatch** out, bool forPopup);

  std::u16string kind_;
  LONG cmdId_ = 0, cookie_ = -1;
  std::u16string name_, text_, title_, imageUrl_, navigateUrl_, tabName_, target_ = u"_self";
  bool tabNew_ = false, tabNewActive_ = true, arrowSplit_ = false, showText_ = false, enabled_ = true;
  std::u16string checked_;
  bool checkedState_ = false;
  std::u16string groupName_;
  CComVariant value_;
  bool useDialog_ = false;
  std::u16string dialogFeatures_;
  CComPtr<IDispatch> record_, profile_;
  CToolbar* toolbar_ = nullptr;
  CComPtr<IDispatch> package_;
};

class CToolbarButtonPopup final : public CToolbarButton {
 public:
  void Uninitialize() override;
  bool OnDropDown() override;
  LONGLONG GetPopupMenuHandle() override;
  HRESULT get_PopupToolbar(IDispatch** toolbar) override;

  // With loading, builds the menu's model when there is none; true when it already existed.
  bool EnsurePopupMenu(bool load);
  void OnInitMenuPopup();
  void NotifyPreshow();
  void DestroyPopupMenu();
  CToolbar* Menu() const { return menuModel_; }

 protected:
  void LoadAttributes(IDispatch* node) override;

 private:
  CComPtr<IDispatch> source_;
  LONGLONG menu_ = 0;
  CComPtr<CToolbar> menuModel_;
};

}  // namespace bars
