#include "html_area.h"

#include "atl/module.h"
#include "class_script.h"
#include "com/api.h"
#include "com/strings.h"
#include "owner.h"
#include "vltbase/invoke.h"
#include "vltbase/variant_util.h"
#include "atl/setout.h"

#include <cmath>
#include <utility>
#include <cstdio>

namespace bars {

namespace {

void Insert(std::vector<LONGLONG>& v, LONG index, LONGLONG data) {
  if (index < 0 || index > static_cast<LONG>(v.size())) v.push_back(data);
  else v.insert(v.begin() + index, data);
}

LONG Find(const std::vector<LONGLONG>& v, LONGLONG cmd) {
  for (std::size_t i = 0; i < v.size(); ++i)
    if (v[i] == cmd) return static_cast<LONG>(i);
  return -1;
}

CComVariant Text(std::u16string_view s) { return CComVariant(s); }
CComVariant Number(LONGLONG n) { return CComVariant(static_cast<double>(n)); }  // script numbers

}  // namespace

void CHtmlToolbarArea::FinalRelease() { Stop(); }

HRESULT CHtmlToolbarArea::Stop() {
  return atl::guard([&] {
    if (CComPtr<CToolbarInfo> controller = controller_) {
      controller_.Release();
      controller->Dispose();
    }
    drawing_.Release();
    browser_.Release();
    window_.Release();
    if (imagesHeld_) images_.Release();
    imagesHeld_ = false;
  });
}

// The page's script is handed this area as its host; it hands back its drawing object (Ready).
HRESULT CHtmlToolbarArea::Start(IDispatch* window) {
  return atl::guard([&]() -> HRESULT {
    if (!window) return E_POINTER;
    window_ = window;
    CComVariant started;
    HRESULT hr = vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &started, window, u"startToolbar",
                                               {CComVariant(static_cast<IToolbarAreaHost*>(this))});
    if (FAILED(hr)) return atl::SetErrorInfoText(hr, u"The toolbar page did not start.", {}, IToolbarAreaHost::iid);
    return controller_ ? S_OK : E_FAIL;
  });
}

// The browser the toolbar serves changed (another tab is shown): the plug-ins are told.
HRESULT CHtmlToolbarArea::SetBrowser(IDispatch* browser) {
  return atl::guard([&] {
    if (browser_.p == browser) return;
    browser_ = browser;
    if (controller_) controller_->Inner_NotifySiteChanged();
  });
}

void CHtmlToolbarArea::Draw(const char16_t* member, std::initializer_list<VARIANT> args) {
  // The page draws; a member it lacks or a script error leaves the model as it stands.
  if (drawing_) vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, nullptr, drawing_, member, args);
}

LONG CHtmlToolbarArea::CmdOf(IDispatch* button) {
  CComQIPtr<IToolbarButtonInner> inner(button);
  LONG id = 0;
  if (inner) inner->Inner_GetCmdId(&id);
  return id;
}

CHtmlToolbarArea::Drawn CHtmlToolbarArea::Describe(IDispatch* button) const {
  Drawn d;
  CComQIPtr<IToolbarButton> b(button);
  CComQIPtr<IToolbarButtonInner> inner(button);
  if (!b || !inner) return d;
  CComBSTR kind, title;
  b->get_Type(&kind);
  b->get_Title(&title);
  d.kind = kind.view();
  d.title = title.view();
  VARIANT_BOOL flag = VARIANT_FALSE;
  inner->Inner_GetShowText(&flag);
  d.showText = flag != VARIANT_FALSE;
  flag = VARIANT_FALSE;
  inner->Inner_GetArrowSplit(&flag);
  d.arrowSplit = flag != VARIANT_FALSE;
  return d;
}

// ---- what the page reports

HRESULT CHtmlToolbarArea::Ready(IDispatch* drawing) {
  return atl::guard([&]() -> HRESULT {
    if (!drawing) return E_POINTER;
    if (controller_) return E_FAIL;  // one page, one controller
    drawing_ = drawing;
    images_.AddRef();
    imagesHeld_ = true;
    CComPtr<CToolbarInfo> controller;
    atl::check(atl::CreateInstance(controller));
    controller_ = controller;
    controller_->SetOwnerWindow(window_);
    return controller_->Init(static_cast<IToolbarProvider*>(this));
  });
}

HRESULT CHtmlToolbarArea::Command(LONG cmdId) {
  return controller_ ? controller_->Inner_OnToolbarCommand(cmdId) : S_OK;
}

HRESULT CHtmlToolbarArea::DropDown(LONG cmdId) {
  VARIANT_BOOL go = VARIANT_TRUE;
  return controller_ ? controller_->Inner_OnDropDown(cmdId, &go) : S_OK;
}

HRESULT CHtmlToolbarArea::MenuShown(LONGLONG menu) {
  return controller_ ? controller_->Inner_OnInitMenuPopup(menu) : S_OK;
}

HRESULT CHtmlToolbarArea::MenuCommand(LONGLONG menu, LONG position) {
  return controller_ ? controller_->Inner_OnMenuCommand(menu, position) : S_OK;
}

HRESULT CHtmlToolbarArea::Tip(LONG cmdId, BSTR* tip) {
  if (!tip) return E_POINTER;
  *tip = nullptr;
  if (controller_) return controller_->Inner_OnGetDispInfo(cmdId, tip);
  *tip = SysAllocString(u"");
  return S_OK;
}

// ---- the provider

HRESULT CHtmlToolbarArea::InsertImgByFileName(BSTR name, LONG* image) {
  if (!image) return E_POINTER;
  *image = -1;
  return atl::guard([&] {
    std::u16string n = vlt::bstr_text(name);
    if (!n.empty()) *image = images_.AddImage(n);
  });
}

HRESULT CHtmlToolbarArea::GetBitmapByIndex(LONGLONG, LONG image, LONGLONG* bitmap) {
  return atl::SetOut(bitmap, images_.MenuBitmap(image));
}

HRESULT CHtmlToolbarArea::GetWebBrowser(IDispatch** browser) {
  if (!browser) return E_POINTER;
  *browser = browser_;
  if (*browser) (*browser)->AddRef();
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetToolbarHandle(LONGLONG* h) { return atl::SetOut(h, kToolbar); }

HRESULT CHtmlToolbarArea::GetToolbarButtonDataByIndex(LONGLONG, LONG index, VARIANT_BOOL byPosition, LONGLONG* data) {
  if (!data) return E_POINTER;
  if (!byPosition) index = Find(bar_, index);
  *data = index >= 0 && index < static_cast<LONG>(bar_.size()) ? bar_[static_cast<std::size_t>(index)] : 0;
  return S_OK;
}

HRESULT CHtmlToolbarArea::DeleteToolbarButtonByIndex(LONGLONG, LONG index) {
  if (index < 0 || index >= static_cast<LONG>(bar_.size())) return S_OK;
  LONG cmd = static_cast<LONG>(bar_[static_cast<std::size_t>(index)]);
  bar_.erase(bar_.begin() + index);
  drawn_.erase(cmd);
  enabled_.erase(cmd);
  checked_.erase(cmd);
  Draw(u"remove", {Number(index)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetToolbarHWND(LONGLONG h, LONGLONG* w) { return atl::SetOut(w, h); }

// The button's box as the page lays it out; empty for a button the page does not show.
ProviderRect CHtmlToolbarArea::ClientRect(LONG cmdId) {
  ProviderRect r{};
  CComVariant box;
  if (!drawing_ || FAILED(vltbase::InvokeDispatchByName(vltbase::kInvokeMethod, false, &box, drawing_, u"rect", {Number(cmdId)})))
    return r;
  std::string text = vlt::to_utf8(vltbase::VariantToString(box));
  double v[4];
  if (std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf", &v[0], &v[1], &v[2], &v[3]) != 4) return r;
  auto px = [](double d) { return static_cast<int32_t>(std::lround(d)); };
  return {px(v[0]), px(v[1]), px(v[2]), px(v[3])};
}

HRESULT CHtmlToolbarArea::GetToolbarButtonRectClientByCmdId(LONGLONG, LONG cmdId, LONGLONG rect) {
  return atl::guard([&] {
    if (rect) *reinterpret_cast<ProviderRect*>(rect) = ClientRect(cmdId);
  });
}

// The page's box moved by where its window shows the page on the screen (the window's
// screenLeft and screenTop).
HRESULT CHtmlToolbarArea::GetToolbarButtonRectByCmdId(LONGLONG, LONG cmdId, LONGLONG rect) {
  return atl::guard([&] {
    if (!rect) return;
    ProviderRect r = ClientRect(cmdId);
    bool none = !r.left && !r.top && !r.right && !r.bottom;
    if (window_ && !none) {
      int32_t dx = vltbase::VariantToLong(vltbase::GetPropertyByName(window_, u"screenLeft"), 0);
      int32_t dy = vltbase::VariantToLong(vltbase::GetPropertyByName(window_, u"screenTop"), 0);
      r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    }
    *reinterpret_cast<ProviderRect*>(rect) = r;
  });
}

HRESULT CHtmlToolbarArea::UpdateToolbarButtonMode(LONGLONG, IDispatch* button, LONG mode) {
  mode_ = mode;
  LONG cmd = CmdOf(button);
  auto it = drawn_.find(cmd);
  if (it == drawn_.end() || it->second.kind == u"separator") return S_OK;
  Draw(u"text", {Number(cmd), Text(ShowsLabel(it->second) ? it->second.text : u"")});
  return S_OK;
}

HRESULT CHtmlToolbarArea::AddToolbarButton(LONGLONG, LONG index, IDispatch* button, LONGLONG data) {
  return atl::guard([&] {
    if (CComPtr<IToolbarInfo> c = controller_.p) {
      LONG mode = 0;
      c->GetButtonMode(&mode);
      mode_ = mode;
    }
    Insert(bar_, index, data);
    LONG cmd = static_cast<LONG>(data);
    Drawn d = Describe(button);
    drawn_[cmd] = d;
    Draw(u"add", {Number(index), Number(cmd), Text(d.kind), Text(d.title), CComVariant(d.arrowSplit)});
  });
}

HRESULT CHtmlToolbarArea::GetToolbarButtonIndexByCmdId(LONGLONG, LONG cmdId, LONG* index) {
  return atl::SetOut(index, Find(bar_, cmdId));
}

HRESULT CHtmlToolbarArea::PutToolbarButtonImageUrl(LONGLONG, LONG cmdId, LONG image) {
  std::u16string address = images_.ImageAddress(image);
  if (!address.empty()) Draw(u"image", {Number(cmdId), Text(address)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::PutToolbarButtonText(LONGLONG, LONG cmdId, BSTR text) {
  auto it = drawn_.find(cmdId);
  if (it == drawn_.end() || it->second.kind == u"separator") return S_OK;
  it->second.text = vlt::bstr_text(text);
  Draw(u"text", {Number(cmdId), Text(ShowsLabel(it->second) ? it->second.text : u"")});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetToolbarButtonEnabled(LONGLONG, LONG cmdId, VARIANT_BOOL* b) {
  if (!b) return E_POINTER;
  auto it = enabled_.find(cmdId);
  *b = it != enabled_.end() && !it->second ? VARIANT_FALSE : VARIANT_TRUE;
  return S_OK;
}

HRESULT CHtmlToolbarArea::PutToolbarButtonEnabled(LONGLONG, LONG cmdId, VARIANT_BOOL b) {
  enabled_[cmdId] = b != VARIANT_FALSE;
  Draw(u"enable", {Number(cmdId), CComVariant(b != VARIANT_FALSE)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetToolbarButtonChecked(LONGLONG, LONG cmdId, VARIANT_BOOL* b) {
  if (!b) return E_POINTER;
  auto it = checked_.find(cmdId);
  *b = it != checked_.end() && it->second ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT CHtmlToolbarArea::PutToolbarButtonChecked(LONGLONG, LONG cmdId, VARIANT_BOOL b) {
  checked_[cmdId] = b != VARIANT_FALSE;
  Draw(u"check", {Number(cmdId), CComVariant(b != VARIANT_FALSE)});
  return S_OK;
}

// A menu belongs to the popup button whose command id is its data: the page fills that button's menu.
HRESULT CHtmlToolbarArea::CreateMenuHandle(LONGLONG menuData, LONGLONG* menu) {
  if (!menu) return E_POINTER;
  *menu = nextMenu_++;
  menus_[*menu];
  menuData_[*menu] = menuData;
  Draw(u"menu", {Number(*menu), Number(menuData)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::DestroyMenuHandle(LONGLONG menu) {
  for (LONGLONG cmd : menus_[menu]) {
    enabled_.erase(static_cast<LONG>(cmd));
    checked_.erase(static_cast<LONG>(cmd));
  }
  menus_.erase(menu);
  menuData_.erase(menu);
  Draw(u"menuGone", {Number(menu)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetMenuData(LONGLONG menu, LONGLONG* data) {
  if (!data) return E_POINTER;
  auto it = menuData_.find(menu);
  *data = it == menuData_.end() ? 0 : it->second;
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetMenuButtonDataByIndex(LONGLONG menu, LONG index, VARIANT_BOOL byPosition, LONGLONG* data) {
  if (!data) return E_POINTER;
  *data = 0;
  auto it = menus_.find(menu);
  if (it == menus_.end()) return S_OK;
  if (!byPosition) index = Find(it->second, index);
  if (index >= 0 && index < static_cast<LONG>(it->second.size())) *data = it->second[static_cast<std::size_t>(index)];
  return S_OK;
}

HRESULT CHtmlToolbarArea::DeleteMenuButtonByCmdId(LONGLONG menu, LONG cmdId) {
  auto it = menus_.find(menu);
  if (it == menus_.end()) return S_OK;
  LONG at = Find(it->second, cmdId);
  if (at < 0) return S_OK;
  it->second.erase(it->second.begin() + at);
  Draw(u"menuRemove", {Number(menu), Number(at)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetMenuHWND(LONGLONG menu, LONGLONG* w) { return atl::SetOut(w, menu); }

HRESULT CHtmlToolbarArea::AddMenuButton(LONGLONG menu, LONG index, IDispatch* button, LONGLONG data) {
  return atl::guard([&] {
    auto& items = menus_[menu];
    Insert(items, index, data);
    LONG at = Find(items, data);
    Drawn d = Describe(button);
    Draw(u"menuAdd", {Number(menu), Number(at), Number(data), Text(d.kind), Text(d.title)});
    // A popup inside a menu opens a menu of its own: its handle is made now, so that its opening
    // is reported like any other menu's and its plug-ins fill it.
    CComQIPtr<IToolbarButtonInner> inner(button);
    LONGLONG sub = 0;
    if (d.kind == u"popup" && inner && SUCCEEDED(inner->Inner_GetPopupMenuHandle(&sub)) && sub)
      PutMenuButtonPopupMenuHandle(menu, static_cast<LONG>(data), sub);
  });
}

HRESULT CHtmlToolbarArea::GetMenuButtonIndexByCmdId(LONGLONG menu, LONG cmdId, LONG* index) {
  if (!index) return E_POINTER;
  auto it = menus_.find(menu);
  *index = it == menus_.end() ? -1 : Find(it->second, cmdId);
  return S_OK;
}

HRESULT CHtmlToolbarArea::PutMenuButtonImageUrl(LONGLONG menu, LONG cmdId, LONGLONG bitmap) {
  // The menu handle of an image is its index plus one (the image cache's menu handles).
  std::u16string address = images_.ImageAddress(static_cast<long>(bitmap - 1));
  if (!address.empty()) Draw(u"menuImage", {Number(menu), Number(cmdId), Text(address)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::PutMenuButtonText(LONGLONG menu, LONG cmdId, BSTR text) {
  Draw(u"menuText", {Number(menu), Number(cmdId), Text(vlt::bstr_text(text))});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetMenuButtonEnabled(LONGLONG m, LONG cmdId, VARIANT_BOOL* b) { return GetToolbarButtonEnabled(m, cmdId, b); }

HRESULT CHtmlToolbarArea::PutMenuButtonEnabled(LONGLONG menu, LONG cmdId, VARIANT_BOOL b) {
  enabled_[cmdId] = b != VARIANT_FALSE;
  Draw(u"menuEnable", {Number(menu), Number(cmdId), CComVariant(b != VARIANT_FALSE)});
  return S_OK;
}

HRESULT CHtmlToolbarArea::GetMenuButtonChecked(LONGLONG m, LONG cmdId, VARIANT_BOOL* b) { return GetToolbarButtonChecked(m, cmdId, b); }

HRESULT CHtmlToolbarArea::PutMenuButtonChecked(LONGLONG menu, LONG cmdId, VARIANT_BOOL b) {
  checked_[cmdId] = b != VARIANT_FALSE;
  Draw(u"menuCheck", {Number(menu), Number(cmdId), CComVariant(b != VARIANT_FALSE)});
  return S_OK;
}

// The group is given by the command ids of its first and last items, as a native menu's radio
// check is: the items between their positions are the group, drawn with the radio mark (the
// page is told the group by its first id).
HRESULT CHtmlToolbarArea::PutMenuButtonRadio(LONGLONG menu, LONG first, LONG last, LONG cmdId) {
  auto it = menus_.find(menu);
  if (it == menus_.end()) return S_OK;
  LONG from = Find(it->second, first), to = Find(it->second, last);
  if (from < 0 || to < 0) return S_OK;
  if (from > to) std::swap(from, to);
  LONG group = static_cast<LONG>(it->second[static_cast<std::size_t>(from)]);
  for (LONG i = from; i <= to; ++i) {
    LONG cmd = static_cast<LONG>(it->second[static_cast<std::size_t>(i)]);
    checked_[cmd] = cmd == cmdId;
    Draw(u"menuRadio", {Number(menu), Number(cmd), Number(group), CComVariant(cmd == cmdId)});
  }
  return S_OK;
}

HRESULT CHtmlToolbarArea::PutMenuButtonPopupMenuHandle(LONGLONG menu, LONG cmdId, LONGLONG subMenu) {
  if (subMenu) menuData_[subMenu] = cmdId;
  Draw(u"menuLink", {Number(menu), Number(cmdId), Number(subMenu)});
  return S_OK;
}

// The page shows the menu it was asked for; as a shown native menu is, the controller is told of
// it first, so that the plug-ins fill it.
HRESULT CHtmlToolbarArea::TrackPopupMenu(LONGLONG menu, LONGLONG, LONGLONG) {
  if (controller_) controller_->Inner_OnInitMenuPopup(menu);
  Draw(u"open", {Number(menu)});
  return S_OK;
}

}  // namespace bars

VLT_OBJECT_ENTRY_AUTO_SCRIPT(ToolbarArea, bars::CHtmlToolbarArea, BARS_CLASS_SCRIPT("DBEFA09B-D661-4AD3-9E47-6E37090738D4", "VeltraneBars.ToolbarArea", "CToolbarArea Object"))
