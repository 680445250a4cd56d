#include <vector>

#include "com/strings.h"
#include "package.h"
#include "toolbar.h"
#include "atl/module.h"
#include "class_script.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "win32/files.h"
#include "atl/setout.h"

namespace bars {

namespace {

VARIANT_BOOL Vb(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

HRESULT Put(BSTR* out, const std::u16string& s) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return *out || s.empty() ? S_OK : E_OUTOFMEMORY;
}

HRESULT Put(VARIANT_BOOL* out, bool b) {
  if (!out) return E_POINTER;
  *out = Vb(b);
  return S_OK;
}

}  // namespace

void CToolbarButton::Initialize(CToolbar* toolbar, LONG cookie, LONG index, IDispatch* node, IDispatch* package) {
  toolbar_ = toolbar;
  package_ = package;
  cookie_ = cookie;
  LoadAttributes(node);
  InsertNative(index);
}

void CToolbarButton::Uninitialize() {
  toolbar_ = nullptr;
  package_.Release();
  record_.Release();
  profile_.Release();
}

void CToolbarButton::LoadAttributes(IDispatch* node) {
  profile_ = node;
  auto text = [&](const char16_t* name, const char16_t* def) {
    return vltbase::VariantToString(ReadAttribute(package_, node, name, CComVariant(def)));
  };
  auto flag = [&](const char16_t* name, bool def) {
    return vltbase::VariantToBool(ReadAttribute(package_, node, name, CComVariant(def)), false);
  };
  name_ = text(u"name", u"");
  text_ = text(u"text", u"");
  title_ = text(u"title", u"");
  imageUrl_ = text(u"imageUrl", u"");
  navigateUrl_ = text(u"navigateUrl", u"");
  tabName_ = text(u"tabName", u"");
  target_ = text(u"target", u"_self");
  tabNew_ = flag(u"tabNew", false);
  tabNewActive_ = flag(u"tabNewActive", true);
  arrowSplit_ = flag(u"arrowSplit", false);
  showText_ = flag(u"showText", false);
  enabled_ = flag(u"enabled", true);
  checked_ = text(u"checked", u"");
  checkedState_ = flag(u"checked", false);
  groupName_ = text(u"groupName", u"");
  CComVariant null;
  null.vt = VT_NULL;
  value_ = ReadAttribute(package_, node, u"value", null);
  useDialog_ = flag(u"useDialog", false);
  dialogFeatures_ = text(u"dialogFeatures", u"");
}

void CToolbarButton::InsertNative(LONG index) {
  if (IToolbarProvider* p = Live()) {
    // The data is the command id: the owner's table turns it back into this button.
    IDispatch* self = static_cast<IToolbarButton*>(this);
    if (toolbar_->IsPopup()) p->AddMenuButton(toolbar_->MenuHandle(), index, self, cmdId_);
    else p->AddToolbarButton(toolbar_->ToolbarHandle(), index, self, cmdId_);
  }
  put_Text(CComBSTR(text_.c_str()));
  put_ImageUrl(CComBSTR(imageUrl_.c_str()));
}

IToolbarProvider* CToolbarButton::Live() const { return toolbar_ ? toolbar_->Provider() : nullptr; }

IDispatch* CToolbarButton::Record() {
  if (!record_) record_ = NewRecord(package_);
  return record_;
}

std::u16string CToolbarButton::ResolveUrl(const std::u16string& url) const {
  if (!url.empty() && url[0] == u'/') return u"vlt:/" + url;
  ToolbarOwner* owner = OwnerOf();
  std::u16string guid = owner ? owner->PluginGuid(cookie_) : std::u16string();
  if (!guid.empty() && !PathIsURLW(url.c_str()) && PathIsRelativeW(url.c_str())) return u"vlt://" + guid + u"/" + url;
  return url;
}

HRESULT CToolbarButton::RunCommand() {
  return atl::guard([&]() -> HRESULT {
    ToolbarOwner* owner = OwnerOf();
    if (!owner) return S_OK;
    CComPtr<IDispatch> self(static_cast<IToolbarButton*>(this));  // the callback may delete it
    VARIANT_BOOL go = VARIANT_TRUE;
    // A command its owner failed is the page's error, not a click that did nothing.
    if (CComPtr<IToolbarCallback> cb = owner->GetCallback(cookie_)) atl::check(cb->OnButtonCommand(self, &go));
    if (!package_ || go == VARIANT_FALSE || navigateUrl_.empty()) return S_OK;
    std::u16string url = ResolveUrl(navigateUrl_);
    CComVariant tools = vltbase::GetPropertyByName(package_, u"Tools");
    if (tools.vt != VT_DISPATCH || !tools.pdispVal) return E_POINTER;
    if (useDialog_) {
      return vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, tools.pdispVal, u"ShowHTMLDialog",
                                           {CComVariant(CComBSTR(url.c_str())), vltbase::MissingVariant(),
                                            CComVariant(CComBSTR(dialogFeatures_.c_str())), vltbase::MissingVariant()});
    }
    CComPtr<IDispatch> browser = owner->Browser();
    return vltbase::InvokeDispatchByName(
        vltbase::kInvokeMethod, false, nullptr, tools.pdispVal, u"OpenUrl",
        {CComVariant(CComBSTR(url.c_str())), CComVariant(tabNew_), CComVariant(tabNewActive_),
         CComVariant(CComBSTR(tabName_.c_str())), CComVariant(CComBSTR(target_.c_str())), CComVariant(browser.p)});
  });
}

HRESULT CToolbarButton::get_Index(LONG* index) {
  if (!index) return E_POINTER;
  *index = -1;
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  return toolbar_->IsPopup() ? p->GetMenuButtonIndexByCmdId(toolbar_->MenuHandle(), cmdId_, index)
                             : p->GetToolbarButtonIndexByCmdId(toolbar_->ToolbarHandle(), cmdId_, index);
}

HRESULT CToolbarButton::get_Type(BSTR* v) { return Put(v, kind_); }

HRESULT CToolbarButton::get_Toolbar(IDispatch** v) {
  if (!v) return E_POINTER;
  *v = toolbar_ ? static_cast<IToolbar*>(toolbar_) : nullptr;
  if (*v) (*v)->AddRef();
  return S_OK;
}

#define VLT_STORED_TEXT(Prop, field)                                            \
  HRESULT CToolbarButton::get_##Prop(BSTR* v) { return Put(v, field); }         \
  HRESULT CToolbarButton::put_##Prop(BSTR v) {                                  \
    field = vlt::bstr_text(v);                                                  \
    return S_OK;                                                                \
  }
#define VLT_STORED_FLAG(Prop, field)                                                \
  HRESULT CToolbarButton::get_##Prop(VARIANT_BOOL* v) { return Put(v, field); }     \
  HRESULT CToolbarButton::put_##Prop(VARIANT_BOOL v) {                              \
    field = v != VARIANT_FALSE;                                                     \
    return S_OK;                                                                    \
  }
VLT_STORED_TEXT(Name, name_)
VLT_STORED_TEXT(Title, title_)
VLT_STORED_TEXT(NavigateUrl, navigateUrl_)
VLT_STORED_TEXT(Target, target_)
VLT_STORED_TEXT(TabName, tabName_)
VLT_STORED_TEXT(GroupName, groupName_)
VLT_STORED_FLAG(TabNew, tabNew_)
VLT_STORED_FLAG(TabNewActive, tabNewActive_)
#undef VLT_STORED_TEXT
#undef VLT_STORED_FLAG

HRESULT CToolbarButton::get_ImageUrl(BSTR* v) { return Put(v, imageUrl_); }

HRESULT CToolbarButton::put_ImageUrl(BSTR v) {
  imageUrl_ = vlt::bstr_text(v);
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  LONG image = -1;
  p->InsertImgByFileName(CComBSTR(ResolveUrl(imageUrl_).c_str()), &image);
  if (!toolbar_->IsPopup()) return p->PutToolbarButtonImageUrl(toolbar_->ToolbarHandle(), cmdId_, image), S_OK;
  LONGLONG bitmap = 0;
  p->GetBitmapByIndex(toolbar_->ToolbarHandle(), image, &bitmap);
  p->PutMenuButtonImageUrl(toolbar_->MenuHandle(), cmdId_, bitmap);
  return S_OK;
}

HRESULT CToolbarButton::get_Text(BSTR* v) { return Put(v, text_); }

HRESULT CToolbarButton::put_Text(BSTR v) {
  text_ = vlt::bstr_text(v);
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  CComBSTR text(text_.c_str());
  if (toolbar_->IsPopup()) p->PutMenuButtonText(toolbar_->MenuHandle(), cmdId_, text);
  else p->PutToolbarButtonText(toolbar_->ToolbarHandle(), cmdId_, text);
  return S_OK;
}

HRESULT CToolbarButton::get_Enabled(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = VARIANT_FALSE;
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  return toolbar_->IsPopup() ? p->GetMenuButtonEnabled(toolbar_->MenuHandle(), cmdId_, v)
                             : p->GetToolbarButtonEnabled(toolbar_->ToolbarHandle(), cmdId_, v);
}

HRESULT CToolbarButton::put_Enabled(VARIANT_BOOL v) {
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  return toolbar_->IsPopup() ? p->PutMenuButtonEnabled(toolbar_->MenuHandle(), cmdId_, v)
                             : p->PutToolbarButtonEnabled(toolbar_->ToolbarHandle(), cmdId_, v);
}

HRESULT CToolbarButton::get_Checked(VARIANT_BOOL* v) {
  if (!v) return E_POINTER;
  *v = VARIANT_FALSE;
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  return toolbar_->IsPopup() ? p->GetMenuButtonChecked(toolbar_->MenuHandle(), cmdId_, v)
                             : p->GetToolbarButtonChecked(toolbar_->ToolbarHandle(), cmdId_, v);
}

HRESULT CToolbarButton::put_Checked(VARIANT_BOOL v) {
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  if (!toolbar_->IsPopup()) return p->PutToolbarButtonChecked(toolbar_->ToolbarHandle(), cmdId_, v);
  if (groupName_.empty()) return p->PutMenuButtonChecked(toolbar_->MenuHandle(), cmdId_, v);
  if (v == VARIANT_FALSE) return S_OK;
  LONG first = 0, last = 0;
  toolbar_->FindRadioGroup(cookie_, groupName_, first, last);
  return p->PutMenuButtonRadio(toolbar_->MenuHandle(), first, last, cmdId_);
}

HRESULT CToolbarButton::get_Value(VARIANT* v) {
  if (!v) return E_POINTER;
  VariantInit(v);
  return VariantCopy(v, &value_);
}

HRESULT CToolbarButton::put_Value(VARIANT v) { return value_.Copy(&v); }

HRESULT CToolbarButton::Delete() {
  return atl::guard([&]() -> HRESULT { return toolbar_ ? toolbar_->RemoveButton(this) : S_OK; });
}

HRESULT CToolbarButton::GetAttribute(BSTR name, VARIANT def, VARIANT* value) {
  if (!value) return E_POINTER;
  return atl::guard([&] {
    VariantInit(value);
    ReadRecord(Record(), name, def, value);
  });
}

HRESULT CToolbarButton::SetAttribute(BSTR name, VARIANT value) {
  return atl::guard([&] {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, Record(), u"Item", {CComVariant(name), vltbase::MissingVariant(), value}));
  });
}

HRESULT CToolbarButton::getProfileAttribute(VARIANT name, VARIANT def, VARIANT* value) {
  if (!value) return E_POINTER;
  VariantInit(value);
  if (!profile_) return S_OK;
  return atl::guard([&] {
    bool hasDefault = !vltbase::IsVariantMissing(def);
    CComVariant got = vltbase::InvokeMemberByName(profile_, u"getAttribute", {CComVariant(vltbase::VariantToString(name).c_str())});
    if (got.vt == VT_NULL || got.vt == VT_EMPTY) {
      if (hasDefault) atl::check(VariantCopy(value, &def));
      return;
    }
    if (hasDefault) {
      CComVariant typed;
      if (SUCCEEDED(vltbase::CoerceVariantLikeDefault(got, def, &typed))) {
        atl::check(VariantCopy(value, &typed));
        return;
      }
    }
    atl::check(VariantCopy(value, &got));
  });
}

HRESULT CToolbarButton::setProfileAttribute(VARIANT name, VARIANT value) {
  if (!profile_) return S_OK;
  return atl::guard([&] {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, profile_, u"setAttribute",
                                             {CComVariant(vltbase::VariantToString(name).c_str()), value}));
  });
}

HRESULT CToolbarButton::removeProfileAttribute(VARIANT name) {
  if (!profile_) return S_OK;
  return atl::guard([&] {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, profile_, u"removeAttribute",
                                             {CComVariant(vltbase::VariantToString(name).c_str())}));
  });
}

HRESULT CToolbarButton::getProfileNode(IDispatch** node) {
  if (!node) return E_POINTER;
  *node = profile_;
  if (*node) (*node)->AddRef();
  return S_OK;
}

HRESULT CToolbarButton::RectInto(IDispatch** out, bool forPopup) {
  if (!out) return E_POINTER;
  *out = nullptr;
  IToolbarProvider* p = Live();
  if (!p) return S_OK;
  return atl::guard([&] {
    ProviderRect r;
    p->GetToolbarButtonRectByCmdId(toolbar_->ToolbarHandle(), cmdId_, reinterpret_cast<LONGLONG>(&r));
    if (forPopup) p->GetToolbarButtonRectForPopup(toolbar_->ToolbarHandle(), reinterpret_cast<LONGLONG>(&r));
    CComPtr<IDispatch> record = NewRecord(package_);
    for (auto [name, v] : {std::pair{u"left", r.left}, {u"right", r.right}, {u"top", r.top}, {u"bottom", r.bottom}})
      atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, record, u"SetAttribute",
                                               {CComVariant(name), CComVariant(static_cast<LONG>(v))}));
    *out = record.Detach();
  });
}

HRESULT CToolbarButton::GetRect(IDispatch** rect) { return RectInto(rect, false); }
HRESULT CToolbarButton::GetRectPopup(IDispatch** rect) { return RectInto(rect, true); }

HRESULT CToolbarButton::get_PopupToolbar(IDispatch** toolbar) {
  if (toolbar) *toolbar = nullptr;
  return E_FAIL;
}

HRESULT CToolbarButton::Inner_GetCmdId(LONG* v) { return atl::SetOut(v, cmdId_); }
HRESULT CToolbarButton::Inner_GetShowText(VARIANT_BOOL* v) { return Put(v, showText_); }
HRESULT CToolbarButton::Inner_GetArrowSplit(VARIANT_BOOL* v) { return Put(v, arrowSplit_); }
HRESULT CToolbarButton::Inner_GetEnabled(VARIANT_BOOL* v) { return Put(v, enabled_); }
HRESULT CToolbarButton::Inner_GetChecked(BSTR* v) { return Put(v, checked_); }
HRESULT CToolbarButton::Inner_GetChecked2(VARIANT_BOOL* v) { return Put(v, checkedState_); }
HRESULT CToolbarButton::Inner_GetPopupMenuHandle(LONGLONG* v) {
  if (!v) return E_POINTER;
  return atl::guard([&] { *v = GetPopupMenuHandle(); });
}

// ---- popup

void CToolbarButtonPopup::LoadAttributes(IDispatch* node) {
  CToolbarButton::LoadAttributes(node);
  source_ = node;
}

void CToolbarButtonPopup::Uninitialize() {
  DestroyPopupMenu();
  source_.Release();
  CToolbarButton::Uninitialize();
}

LONGLONG CToolbarButtonPopup::GetPopupMenuHandle() {
  EnsurePopupMenu(false);
  return menu_;
}

bool CToolbarButtonPopup::EnsurePopupMenu(bool load) {
  IToolbarProvider* p = Live();
  if (!p) return true;
  // The menu data is the popup's command id, found again through the owner's table.
  if (!menu_) p->CreateMenuHandle(cmdId_, &menu_);
  if (!load || menuModel_) return true;
  CComPtr<CToolbar> model;
  atl::check(atl::CreateInstance(model));
  menuModel_ = model;
  menuModel_->Initialize(toolbar_->Owner(), package_, toolbar_->ToolbarHandle(), menu_, this);
  menuModel_->Load(CComVariant(cookie_), CComVariant(source_.p));
  NotifyPreshow();
  return false;
}

void CToolbarButtonPopup::OnInitMenuPopup() {
  if (EnsurePopupMenu(true) && menuModel_) NotifyPreshow();
}

void CToolbarButtonPopup::NotifyPreshow() {
  ToolbarOwner* owner = OwnerOf();
  if (!owner || !menuModel_) return;
  CComPtr<IDispatch> self(static_cast<IToolbarButton*>(this));
  CComPtr<IDispatch> menu(static_cast<IToolbar*>(menuModel_.p));
  if (CComPtr<IToolbarCallback> cb = owner->GetCallback(cookie_)) cb->OnPopupPreshow(menu, self);
  if (name_.size() < 7 || !vlt::iequals(std::u16string_view(name_).substr(0, 7), u"plugin:")) return;
  LONG other = owner->PluginButtonsCookie(name_.substr(7));
  if (other == -1) return;
  if (CComPtr<IToolbarCallback> cb = owner->GetCallback(other)) cb->OnPopupPreshow(menu, self);
}

bool CToolbarButtonPopup::OnDropDown() {
  ToolbarOwner* owner = OwnerOf();
  if (!owner) return true;
  VARIANT_BOOL go = VARIANT_TRUE;
  CComPtr<IDispatch> self(static_cast<IToolbarButton*>(this));
  if (CComPtr<IToolbarCallback> cb = owner->GetCallback(cookie_)) atl::check(cb->OnDropDown(self, &go));
  if (go == VARIANT_FALSE) return false;
  if (!toolbar_) return true;  // the callback took the button away
  EnsurePopupMenu(true);
  IToolbarProvider* p = Live();
  if (!p) return true;
  ProviderRect r;
  p->GetToolbarButtonRectByCmdId(toolbar_->ToolbarHandle(), cmdId_, reinterpret_cast<LONGLONG>(&r));
  LONGLONG window = 0;
  p->GetToolbarHWND(toolbar_->ToolbarHandle(), &window);
  p->TrackPopupMenu(menu_, reinterpret_cast<LONGLONG>(&r), window);
  return true;
}

void CToolbarButtonPopup::DestroyPopupMenu() {
  if (menuModel_) {
    CComPtr<CToolbar> model;
    model.Attach(menuModel_.Detach());
    model->Uninitialize();
  }
  if (!menu_) return;
  IToolbarProvider* p = Live();
  if (p) {
    p->DestroyMenuHandle(menu_);
    if (toolbar_->IsPopup()) p->PutMenuButtonPopupMenuHandle(toolbar_->MenuHandle(), cmdId_, 0);
  }
  menu_ = 0;
}

HRESULT CToolbarButtonPopup::get_PopupToolbar(IDispatch** toolbar) {
  if (!toolbar) return E_POINTER;
  *toolbar = menuModel_ ? static_cast<IToolbar*>(menuModel_.p) : nullptr;
  if (*toolbar) (*toolbar)->AddRef();
  return S_OK;
}

}  // namespace bars

VLT_OBJECT_ENTRY_AUTO_SCRIPT(ToolbarButton, bars::CToolbarButton, BARS_CLASS_SCRIPT("3A286A5D-594C-478F-87A7-5AD6228F4A97", "VeltraneBars.ToolbarButton", "CToolbarButton Object"))
