#include "toolbar.h"

#include "package.h"

#include <algorithm>
#include <vector>

#include "atl/module.h"
#include "class_script.h"
#include "com/strings.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "vltbase/xml_select.h"
#include "atl/setout.h"

namespace bars {

namespace {

constexpr const char16_t* kDefaultToolbar = u"<toolbar />";
constexpr const char16_t* kDefaultButton = u"<button />";
constexpr const char16_t* kSeparator = u"<separator/>";

LONG ToLong(const VARIANT& v) {
  LONG n = -1;
  if (vltbase::IsVariantEmpty(v) || FAILED(vltbase::VariantToLongStrict(v, n, -1))) return -1;
  return n;
}

CComPtr<IDispatch> Member(IDispatch* package, const char16_t* name) {
  if (!package) atl::check(E_POINTER);
  CComVariant v = vltbase::GetPropertyByName(package, name);
  if (v.vt != VT_DISPATCH || !v.pdispVal) atl::check(E_POINTER);
  return v.pdispVal;
}

bool IsElement(IDispatch* node) {
  CComVariant type = vltbase::GetPropertyByName(node, u"nodeType");
  return vltbase::VariantToLong(type, 0) == 1;
}

}  // namespace

CComVariant ReadAttribute(IDispatch* package, IDispatch* node, const char16_t* name, const VARIANT& def) {
  CComPtr<IDispatch> sys = Member(package, u"Sys");
  CComVariant out;
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &out, sys, u"GetAttribute",
                                           {CComVariant(node), CComVariant(CComBSTR(name)), def}));
  return out;
}

CComPtr<IDispatch> NewRecord(IDispatch* package) {
  CComPtr<IDispatch> sys = Member(package, u"Sys");
  CComVariant entity = vltbase::GetPropertyByName(sys, u"Entity");
  if (entity.vt != VT_DISPATCH || !entity.pdispVal) atl::check(E_FAIL);
  return entity.pdispVal;
}

// The record's own default would convert a stored text to the default's type.
void ReadRecord(IDispatch* record, BSTR name, const VARIANT& def, VARIANT* value) {
  atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokeGet, false, value, record, u"Item", {CComVariant(name)}));
  if ((value->vt == VT_EMPTY || value->vt == VT_NULL) && !vltbase::IsVariantMissing(def)) atl::check(VariantCopy(value, &def));
}

IToolbarProvider* CToolbar::Provider() const { return owner_ ? owner_->Provider() : nullptr; }

void CToolbar::Initialize(ToolbarOwner* owner, IDispatch* package, LONGLONG toolbar, LONGLONG menu, CToolbarButton* parent) {
  owner_ = owner;
  package_ = package;
  toolbar_ = toolbar;
  menu_ = menu;
  parent_ = parent;
  if (!menu_ && Provider()) Provider()->SetImageList(toolbar_);
}

void CToolbar::Uninitialize() {
  if (!owner_) return;
  // Deleting walks a copy: each delete changes the map.
  std::vector<CComPtr<CToolbarButton>> all;
  for (auto& [id, b] : buttons_) all.push_back(b);
  for (auto& b : all) RemoveButtonUnchecked(b);
  if (!menu_ && Provider()) Provider()->ClearImageList(toolbar_);
  record_.Release();
  parent_ = nullptr;
  package_.Release();
  owner_ = nullptr;
  toolbar_ = menu_ = 0;
}

CToolbarButton* CToolbar::GetButtonByCmdId(LONG cmdId) const {
  auto it = buttons_.find(cmdId);
  return it == buttons_.end() ? nullptr : it->second.p;
}

CToolbarButton* CToolbar::GetButtonData(LONG index, bool byPosition) const {
  IToolbarProvider* p = Provider();
  if (!p) return nullptr;
  LONGLONG data = 0;
  VARIANT_BOOL flag = byPosition ? VARIANT_TRUE : VARIANT_FALSE;
  if (menu_) p->GetMenuButtonDataByIndex(menu_, index, flag, &data);
  else p->GetToolbarButtonDataByIndex(toolbar_, index, flag, &data);
  // The data is a command id; only a button of this model counts.
  if (data <= 0 || data > 0x7fffffff) return nullptr;
  return GetButtonByCmdId(static_cast<LONG>(data));
}

HRESULT CToolbar::RemoveButton(CToolbarButton* button) {
  if (IsPopup() && owner_ && owner_->IsInMenuCommand()) return E_FAIL;
  RemoveButtonUnchecked(button);
  return S_OK;
}

void CToolbar::RemoveButtonUnchecked(CToolbarButton* button) {
  CComPtr<CToolbarButton> keep(button);
  LONG cmdId = button->CmdId();
  LONG index = -1;
  button->get_Index(&index);
  IToolbarProvider* p = Provider();
  ToolbarOwner* owner = owner_;
  button->Uninitialize();
  buttons_.erase(cmdId);
  if (owner) owner->UnregisterButton(cmdId);
  if (!p) return;
  if (menu_) p->DeleteMenuButtonByCmdId(menu_, cmdId);
  else p->DeleteToolbarButtonByIndex(toolbar_, index);
}

void CToolbar::UpdateButtonModes(LONG mode) {
  IToolbarProvider* p = Provider();
  if (!p || menu_) return;
  for (LONG i = 0; i < static_cast<LONG>(buttons_.size()); ++i)
    if (CToolbarButton* b = GetButtonData(i, true)) p->UpdateToolbarButtonMode(toolbar_, static_cast<IToolbarButton*>(b), mode);
}

void CToolbar::FindRadioGroup(LONG cookie, const std::u16string& group, LONG& first, LONG& last) const {
  first = last = 0;
  bool inRun = false;
  for (LONG i = 0; i < static_cast<LONG>(buttons_.size()); ++i) {
    CToolbarButton* b = GetButtonData(i, true);
    if (!b || (cookie != -1 && b->Cookie() != cookie)) continue;
    if (b->Group() == group) {
      if (!inRun) first = b->CmdId();
      inRun = true;
      last = b->CmdId();
    } else if (inRun) {
      return;
    }
  }
}

CComPtr<IDispatch> CToolbar::NodeFrom(const VARIANT& xml, const char16_t* def) const {
  if ((xml.vt == VT_DISPATCH || xml.vt == VT_UNKNOWN) && xml.punkVal) {
    CComQIPtr<IDispatch> node(xml.punkVal);
    return node;
  }
  std::u16string text;
  if (vltbase::IsVariantEmpty(xml) || FAILED(vltbase::VariantToStringStrict(xml, text)) || text.empty()) text = def;
  if (text.empty()) return nullptr;
  CComPtr<IDispatch> tools = Member(package_, u"Tools");
  CComVariant node;
  HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &node, tools, u"NodeFromXML",
                                             {CComVariant(CComBSTR(text.c_str()))});
  if (FAILED(hr) || node.vt != VT_DISPATCH || !node.pdispVal) return nullptr;
  return node.pdispVal;
}

std::u16string CToolbar::ResolveKind(IDispatch* node) const {
  std::u16string kind = vltbase::VariantToString(ReadAttribute(package_, node, u"type", CComVariant(u"")));
  if (kind.empty()) {
    kind = vltbase::VariantToString(vltbase::GetPropertyByName(node, u"baseName"));
    if (kind.empty()) {
      kind = vltbase::VariantToString(vltbase::GetPropertyByName(node, u"nodeName"));
      if (auto colon = kind.find(u':'); colon != std::u16string::npos) kind = kind.substr(colon + 1);
    }
  }
  kind = vlt::to_lower(kind);
  if (kind == u"separator" || kind == u"button" || kind == u"popup") return kind;
  return kind.empty() ? std::u16string() : u"button";
}

HRESULT CToolbar::CreateButton(LONG cookie, LONG index, IDispatch* node, CComPtr<CToolbarButton>& out) {
  if (IsPopup() && owner_->IsInMenuCommand()) return E_FAIL;
  std::u16string kind = ResolveKind(node);
  if (kind == u"popup") {
    CComPtr<CToolbarButtonPopup> popup;
    atl::check(atl::CreateInstance(popup));
    out = popup.p;
  } else {
    atl::check(atl::CreateInstance(out));
  }
  out->SetKind(kind);
  out->SetCmdId(owner_->NextCommandId());
  buttons_[out->CmdId()] = out;
  owner_->RegisterButton(out->CmdId(), out);
  out->Initialize(this, cookie, index, node, package_);
  return S_OK;
}

CToolbarButton* CToolbar::Find(const VARIANT& cookieArg, const VARIANT& which) const {
  LONG cookie = ToLong(cookieArg);
  bool byName = which.vt == VT_BSTR;
  std::u16string name = byName ? vltbase::VariantToString(which) : std::u16string();
  LONG index = byName ? 0 : ToLong(which);
  LONG count = static_cast<LONG>(buttons_.size());
  if (!byName && (index < 0 || index >= count)) return nullptr;
  LONG rank = 0;
  for (LONG i = 0; i < count; ++i) {
    CToolbarButton* b = GetButtonData(i, true);
    if (!b || (cookie != -1 && b->Cookie() != cookie)) continue;
    if (byName ? b->ButtonName() == name : rank == index) return b;
    ++rank;
  }
  return nullptr;
}

IDispatch* CToolbar::Record() {
  if (!record_) record_ = NewRecord(package_);
  return record_;
}

HRESULT CToolbar::AddChildButtons(IDispatch* list, LONG cookie) {
  CComVariant children = vltbase::GetPropertyByName(list, u"childNodes");
  if (children.vt != VT_DISPATCH || !children.pdispVal) return S_OK;
  LONG n = vltbase::VariantToLong(vltbase::GetPropertyByName(children.pdispVal, u"length"), 0);
  for (LONG i = 0; i < n; ++i) {
    CComVariant child = vltbase::InvokeMemberByName(children.pdispVal, u"item", {CComVariant(i)});
    if (child.vt != VT_DISPATCH || !child.pdispVal) continue;
    HRESULT hr = NewButton(CComVariant(cookie), child, vltbase::MissingVariant(), nullptr);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CToolbar::get_Item(VARIANT cookie, VARIANT index, IDispatch** button) { return GetButton(cookie, index, button); }

HRESULT CToolbar::GetButton(VARIANT cookie, VARIANT index, IDispatch** button) {
  if (!button) return E_POINTER;
  *button = nullptr;
  return atl::guard([&] {
    if (CToolbarButton* b = Find(cookie, index)) {
      *button = static_cast<IToolbarButton*>(b);
      (*button)->AddRef();
    }
  });
}

HRESULT CToolbar::get_Name(BSTR* name) {
  if (!name) return E_POINTER;
  *name = SysAllocString(name_.c_str());
  return S_OK;
}

HRESULT CToolbar::put_Name(BSTR name) {
  if (IsPopup()) name_ = vlt::bstr_text(name);
  return S_OK;
}

HRESULT CToolbar::get_Length(VARIANT cookieArg, LONG* n) {
  if (!n) return E_POINTER;
  LONG cookie = ToLong(cookieArg);
  if (cookie == -1) {
    *n = static_cast<LONG>(buttons_.size());
  } else {
    *n = static_cast<LONG>(std::count_if(buttons_.begin(), buttons_.end(),
                                         [&](const auto& e) { return e.second->Cookie() == cookie; }));
  }
  return S_OK;
}

HRESULT CToolbar::NewButton(VARIANT cookie, VARIANT xml, VARIANT index, IDispatch** button) {
  if (button) *button = nullptr;
  return atl::guard([&]() -> HRESULT {
    if (!owner_) return E_FAIL;
    CComPtr<IDispatch> node = NodeFrom(xml, kDefaultButton);
    if (!node) return E_POINTER;
    if (ResolveKind(node).empty()) return S_FALSE;
    if (!IsElement(node) || !vltbase::VariantToBool(ReadAttribute(package_, node, u"visible", CComVariant(true)), false))
      return S_FALSE;
    CComPtr<CToolbarButton> created;
    HRESULT hr = CreateButton(ToLong(cookie), ToLong(index), node, created);
    if (FAILED(hr)) return hr;
    if (button) {
      *button = static_cast<IToolbarButton*>(created.p);
      (*button)->AddRef();
    }
    return S_OK;
  });
}

HRESULT CToolbar::NewSeparator(VARIANT cookie, VARIANT index, IDispatch** button) {
  return NewButton(cookie, CComVariant(kSeparator), index, button);
}

HRESULT CToolbar::DeleteButton(VARIANT cookie, VARIANT index) {
  return atl::guard([&]() -> HRESULT {
    CToolbarButton* b = Find(cookie, index);
    return b ? RemoveButton(b) : S_OK;
  });
}

HRESULT CToolbar::DeleteAllButtons(VARIANT cookieArg) {
  return atl::guard([&]() -> HRESULT {
    LONG cookie = ToLong(cookieArg);
    std::vector<CComPtr<CToolbarButton>> doomed;
    for (auto& [id, b] : buttons_)
      if (cookie == -1 || b->Cookie() == cookie) doomed.push_back(b);
    for (auto& b : doomed)
      if (HRESULT hr = RemoveButton(b); FAILED(hr)) return hr;
    return S_OK;
  });
}

HRESULT CToolbar::Load(VARIANT cookie, VARIANT xml) {
  return atl::guard([&]() -> HRESULT {
    if (!owner_) return E_FAIL;
    CComPtr<IDispatch> node = NodeFrom(xml, kDefaultToolbar);
    name_ = node ? vltbase::VariantToString(ReadAttribute(package_, node, u"name", CComVariant(u""))) : std::u16string();
    if (!node) return E_POINTER;
    CComPtr<IDispatch> list = vltbase::SelectSingleNode(node, u"buttons");
    if (!list) return S_OK;
    return AddChildButtons(list, ToLong(cookie));
  });
}

HRESULT CToolbar::NewButtons(VARIANT cookie, VARIANT xml) {
  return atl::guard([&]() -> HRESULT {
    if (!owner_) return E_FAIL;
    CComPtr<IDispatch> list = NodeFrom(xml, u"");
    return list ? AddChildButtons(list, ToLong(cookie)) : S_OK;
  });
}

HRESULT CToolbar::NoTailerSeparator() {
  return atl::guard([&]() -> HRESULT {
    if (buttons_.empty()) return S_OK;
    CToolbarButton* last = GetButtonData(static_cast<LONG>(buttons_.size()) - 1, true);
    if (last && vlt::iequals(last->Kind(), u"separator")) return RemoveButton(last);
    return S_OK;
  });
}

HRESULT CToolbar::get_HWND(LONGLONG* hwnd) {
  if (!hwnd) return E_POINTER;
  *hwnd = 0;
  IToolbarProvider* p = Provider();
  if (!p) return S_OK;
  return menu_ ? p->GetMenuHWND(menu_, hwnd) : p->GetToolbarHWND(toolbar_, hwnd);
}

HRESULT CToolbar::get_ButtonMode(LONG* mode) { return atl::SetOut(mode, owner_ ? owner_->ButtonMode() : 0); }

HRESULT CToolbar::put_ButtonMode(LONG mode) { return owner_ ? owner_->PutButtonMode(mode) : E_FAIL; }

HRESULT CToolbar::get_ParentButtonPopup(IDispatch** button) {
  if (!button) return E_POINTER;
  *button = parent_ ? static_cast<IToolbarButton*>(parent_) : nullptr;
  if (*button) (*button)->AddRef();
  return S_OK;
}

HRESULT CToolbar::GetAttribute(BSTR name, VARIANT def, VARIANT* value) {
  if (!value) return E_POINTER;
  return atl::guard([&] {
    VariantInit(value);
    ReadRecord(Record(), name, def, value);
  });
}

HRESULT CToolbar::SetAttribute(BSTR name, VARIANT value) {
  return atl::guard([&] {
    atl::check(vltbase::InvokeDispatchByName(vltbase::kInvokePut, false, nullptr, Record(), u"Item",
                                             {CComVariant(name), vltbase::MissingVariant(), value}));
  });
}

HRESULT CToolbar::Inner_GetButtonByCmdId(LONG cmdId, IToolbarButtonInner** button) {
  if (!button) return E_POINTER;
  CToolbarButton* b = GetButtonByCmdId(cmdId);
  *button = b ? static_cast<IToolbarButtonInner*>(b) : nullptr;
  if (*button) (*button)->AddRef();
  return S_OK;
}

HRESULT CToolbar::Inner_GetActualWidth(LONG* width) {
  if (!width) return E_POINTER;
  *width = -1;
  IToolbarProvider* p = Provider();
  if (buttons_.empty() || !p) return S_OK;
  CToolbarButton* last = GetButtonData(static_cast<LONG>(buttons_.size()) - 1, true);
  if (!last) return S_OK;
  ProviderRect r;
  p->GetToolbarButtonRectClientByCmdId(toolbar_, last->CmdId(), reinterpret_cast<LONGLONG>(&r));
  *width = r.right;
  return S_OK;
}

}  // namespace bars

VLT_OBJECT_ENTRY_AUTO_SCRIPT(Toolbar, bars::CToolbar, BARS_CLASS_SCRIPT("A6020809-F510-4C97-B3D7-F05300C639E0", "VeltraneBars.Toolbar", "CToolbar Object"))
